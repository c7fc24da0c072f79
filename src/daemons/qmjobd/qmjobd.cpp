#include "daemons/qmjobd/qmjobd.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/daemon.h"
#include "common/lock_file.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/process_tree.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"
#include "daemons/qmjobd/job_loop.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

constexpr DaemonProfile kProfile{.name = "qmjobd",
                                 .identity = "QMjobd",
                                 .detachFailure = DaemonProfile::DetachFailure::Fatal,
                                 .onChildSignal = onChildSignal,
                                 .logsStandardStreams = true};

/// Two job daemons would read the one queue and run two builds at once.
/// The lock is the queue's reader's, and a move that ends, which puts its jobs on the queue, holds it too for a moment.
void serveInstallationAlone() {
  const std::filesystem::path path = paths::installed(job_queue::kReaderLock);
  std::string holder;
  try {
    static LockFile lock(path, job_queue::kReaderLockMode);
    if (lock.takeIfFree()) return;
    const std::vector<LockHolder> holders = lock.holders();
    if (!holders.empty()) holder = text::cat(": process ", holders.front().process, " holds ", path.native());
  } catch (const std::system_error& error) {
    abortStartUp(text::cat("Cannot keep other job daemons away: ", error.what(), ". Exiting qmjobd"));
  }
  abortStartUp(text::cat("A job daemon already serves ", paths::installed("").parent_path().native(),
                         ", or a move of its job queue ends there", holder, ". Exiting qmjobd"));
}

/// The daemon records the builds that fail without saying so, which it could not do without a repository.
std::unique_ptr<Repo> openRepository() {
  std::string errmsg;
  auto repo = Repo::open("qmjobd", paths::repository(), errmsg, Patience::Work);
  if (!repo) abortStartUp(text::cat(errmsg, ". Exiting qmjobd"));
  return repo;
}

/// A list of jobs that cannot be read is no empty one, and the loop would replace it.
JobLoop takeUpTheHeldJobs(Repo* repo, bool verbose) {
  try {
    // What the kernel holds after another made it end, as the namespace of a step that build-job left to it, is never
    // waited for: the next job goes on.
    return JobLoop(repo, verbose, ::fork, [] { return endDescendants(MadeToEnd::PassedOver); });
  } catch (const std::system_error& error) {
    abortStartUp(
        text::cat("Cannot take up the jobs that the last job daemon held: ", error.what(), ". Exiting qmjobd"));
  }
}

/// What the daemon took up of a move that was cut short, of which the last daemon may have taken up some or all.
std::string tookUp(std::size_t taken, std::size_t moved) {
  const auto jobs = [](std::size_t count) { return text::cat(count, count == 1 ? " job" : " jobs"); };
  const std::string took = taken == 0 ? "Took up no job" : text::cat("Took up ", jobs(taken));
  const std::string move = " of a move of the job queue that was cut short";
  if (taken == moved) return text::cat(took, move, moved == 0 ? ", which held none." : ".");
  return text::cat(took, move, ", whose ", taken == 0 ? "" : "other ", jobs(moved - taken),
                   " the last job daemon had taken up already.");
}

/// The last step of the start, so that a start that fails leaves no queue of the key, which would keep the
/// installation's user from making it. The jobs of a move of the queue that was cut short are kept in the daemon's list
/// first, which the queue may have no room for, and which the daemon reads before the queue.
int takeUpTheQueue(JobLoop& loop) {
  try {
    const key_t key = paths::jobQueueKey();
    const std::filesystem::path kept = paths::installed(job_queue::kMovingJobs);
    const auto moved =
        job_queue::takeUpMove(key, kept, "qmjobd", [](const std::string& said) { QMLoggerLogmsg(said); });
    if (moved) {
      const std::optional<std::size_t> taken = loop.takeUpMoved(*moved);
      if (!taken) {
        abortStartUp(text::cat("Cannot keep the jobs of a move of the job queue that was cut short, which stay in ",
                               kept.native(), ". Exiting qmjobd"));
      }
      job_queue::endTakenUpMove(kept);
      QMLoggerLogmsg(tookUp(*taken, moved->size()));
    }
    return job_queue::made(key, "qmjobd");
  } catch (const job_queue::ForeignQueue& foreign) {
    abortStartUp(text::cat(foreign.what(), ". Exiting qmjobd"));
  } catch (const std::system_error& error) {
    abortStartUp(text::cat("Unable to startup jobd message queue: ", error.what(), ". Exiting qmjobd"));
  }
}

/// Unlike sleep_for, this ends when a signal arrives.
void pauseFor(std::chrono::milliseconds pause) { ::poll(nullptr, 0, static_cast<int>(pause.count())); }

}  // namespace

int runJobDaemon(int argc, char** argv) {
  const DaemonOptions options = DaemonOptions::parse(argc, argv);
  // The daemon knows its builds, and ends what they leave, by the ids that /proc shows: where those are another
  // namespace's, or /proc is missing, it would wait for good on a build that it cannot name, or signal another process.
  if (!procShowsOwnIds()) {
    const std::string message = "The job daemon needs /proc to show the processes of its pid namespace. Exiting qmjobd";
    std::cerr << message << '\n';
    syslogCritical(message);
    return EXIT_FAILURE;
  }
  startDaemon(kProfile, options);
  serveInstallationAlone();
  // What a build-job that is killed leaves comes to the daemon, which ends it.
  try {
    adoptOrphans();
  } catch (const std::system_error& error) {
    abortStartUp(text::cat(error.what(), ". Exiting qmjobd"));
  }
  const std::unique_ptr<Repo> repo = openRepository();
  JobLoop loop = takeUpTheHeldJobs(repo.get(), options.verbosity > 0);
  loop.serve(takeUpTheQueue(loop));
  // What a starter that does not wait for the daemon to detach, such as a sandbox, waits for in the log.
  QMLoggerLogmsg("qmjobd ready to begin operations.");
  daemonReady();

  for (;;) pauseFor(loop.pass(std::time(nullptr)));
}
