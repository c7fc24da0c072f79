#include "daemons/qmjobd/job_loop.h"

#include <fcntl.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include "common/build_lock.h"
#include "common/daemon.h"
#include "common/kept_list.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"
#include "daemons/qmjobd/failed_build.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/progress.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kIdlePause = 20ms;
/// After a fork or a write of the list that failed: what failed is what the machine is short of.
constexpr auto kRetryPause = 1s;
constexpr std::time_t kReapSeconds = 30;
/// While a failure waits for a folder that somebody holds, which an upgrade lets go within a second.
constexpr std::time_t kHeldFolderSeconds = 1;
constexpr std::time_t kWatchdogSeconds = 120;
constexpr std::int64_t kMaxRunTimeMultiple = 100'000;

constexpr std::size_t kBodySize = sizeof(JobQueueMessage::Body);
constexpr std::size_t kJobIdOffset = offsetof(JobQueueMessage::Body, jobID);

std::atomic<bool> childSignalled = false;

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

void reportFailure(const std::string& what) {
  const int error = errno;
  syslogCritical(what);
  log(what, ' ', std::strerror(error));
}

/// Holds a new build-job back until the daemon has named it in its list. One whose daemon ends first is never let go.
class Leash {
  static constexpr int kKeptEnd = STDERR_FILENO + 1;

 public:
  /// Throws std::system_error.
  Leash() {
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) throwSystemError("cannot hold a build");
    daemonEnd_ = FileDescriptor(ends[0]);
    buildEnd_ = FileDescriptor(ends[1]);
  }

  /// In the build-job, before it waits. It keeps nothing of the daemon's but the standard streams, which are the
  /// daemon's log, and its own end, which it moves next to them: a descriptor that it held while it waits,
  /// var/qmjobd.lock among them, would outlive the daemon. Throws std::exception.
  void shed() {
    // Left open, it would keep the child waiting after the daemon's end.
    daemonEnd_ = FileDescriptor();
    if (buildEnd_.get() != kKeptEnd) {
      FileDescriptor moved(::dup3(buildEnd_.get(), kKeptEnd, O_CLOEXEC));
      if (!moved) throwSystemError("cannot keep the end of its socket");
      buildEnd_ = std::move(moved);
    }
    closeDescriptorsFrom(kKeptEnd + 1);
  }

  /// In the build-job. Whether it was let go, rather than left by a daemon that ended.
  bool awaitRelease() const {
    char word = 0;
    return TEMP_FAILURE_RETRY(::recv(buildEnd_.get(), &word, 1, 0)) == 1;
  }

  /// In the daemon, once the build-job has been forked: its end is the child's alone, so that a child that has ended
  /// cannot be let go.
  void forked() { buildEnd_ = FileDescriptor(); }

  /// Whether the build-job was let go. One that has ended meanwhile costs no SIGPIPE.
  bool release() const { return TEMP_FAILURE_RETRY(::send(daemonEnd_.get(), "", 1, MSG_NOSIGNAL)) == 1; }

 private:
  FileDescriptor daemonEnd_;
  FileDescriptor buildEnd_;
};

/// The session of its own lets a build outlive the daemon. A build-job that would hold what the daemon holds, or whose
/// program cannot be run, ends once it is let go, and the daemon records its job as failed.
[[noreturn]] void becomeBuild(std::vector<std::string> arguments, const std::string& jobId, Leash& leash) {
  std::vector<char*> argv(arguments.size() + 1);
  std::ranges::transform(arguments, argv.begin(), [](std::string& argument) { return argument.data(); });

  // The daemon's log may be a descriptor that the child closes; its standard error is that log too.
  QMLoggerSetTargetFileFILE(stderr);
  bool shed = false;
  try {
    leash.shed();
    shed = true;
  } catch (const std::exception& error) {
    log("The build-job of job ", jobId, " cannot begin, and ends once it is let go: ", error.what());
  }
  if (!leash.awaitRelease() || !shed) ::_exit(kCannotRun);
  if (::setsid() < 0) {
    reportFailure("jobd child failed to setsid()");
  } else {
    ::execvp(argv.front(), argv.data());
    log("Cannot run ", arguments.front(), ": ", std::strerror(errno));
  }
  ::_exit(kCannotRun);
}

/// How a child that has been forked is named in the list, or why it cannot be.
std::variant<ProcessIdentity, std::string> nameOf(pid_t child) {
  try {
    if (auto process = identify(child)) return *process;
    return text::cat("process ", child, " is not in /proc");
  } catch (const std::system_error& error) {
    return error.what();
  }
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return text::cat("terminated with exit code ", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return text::cat("terminated by signal ", WTERMSIG(status), WCOREDUMP(status) ? " and generated a core dump " : "");
  }
  if (WIFSTOPPED(status)) return text::cat("stopped by signal ", WSTOPSIG(status));
  if (WIFCONTINUED(status)) return "resumed by signal SIGCONT ";
  return text::cat("child status impossible:", status);
}

JobQueueEntry entryOf(const JobQueueMessage& message) {
  return {static_cast<long>(message.platform), static_cast<std::int32_t>(message.body.kind), message.body.buildFlag,
          jobIdField(message.body)};
}

/// A job that cannot be read, as one that is gone, may be started again: build-job says why it cannot build it.
bool beganOrUnreadable(Repo* repo, int jobID, const BuildLock& lock) {
  try {
    return buildBegan(repo, jobID, lock);
  } catch (const QMRepoException&) {
    return false;
  }
}

/// The job's last record, unless it cannot be read: a job that is gone, or a repository that is busy, leaves its
/// build's failure to be told by the job's last record alone.
std::optional<LastRecord> lastRecordOf(Repo* repo, const std::string& jobId) {
  const auto id = text::toNumber<int>(jobId);
  if (!id) return std::nullopt;
  try {
    return JobProgress(repo, *id).lastRecord();
  } catch (const QMRepoException&) {
    return std::nullopt;
  }
}

}  // namespace

void onChildSignal(int /*signal*/) { childSignalled = true; }

std::string childStatusText(pid_t pid, int status) { return text::cat("Process ", pid, ": ", describeStatus(status)); }

std::chrono::milliseconds JobLoop::pass(std::time_t now) {
  reap(now);
  const bool waiting = earlierBuildRuns(now);
  if (unseen_.waitsForAHeldFolder()) {
    nextUnseenCheck_ = std::min(nextUnseenCheck_, lastUnseenCheck_ + kHeldFolderSeconds);
  }
  if (nextUnseenCheck_ <= now) {
    lookForUnseenBuilds();
    lastUnseenCheck_ = now;
    nextUnseenCheck_ = now + kReapSeconds;
  }
  if (build_) watch(now);
  // Until it can be written again, the list may still hold a job that has left.
  if (!held_.kept()) keepHeld();
  const bool received = poll();
  // A build begins only once the list names it.
  if (!build_ && !waiting && !jobs_.empty() && held_.kept()) return start(now) ? 0ms : kRetryPause;
  if (!held_.kept()) return kRetryPause;
  return received ? 0ms : kIdlePause;
}

/// The jobs that the last daemon held come first, in their order. That whose build it started is waited for, since one
/// build runs at a time.
void JobLoop::takeUp() {
  const HeldList held = held_.read();
  for (const auto& [job, started] : held.jobs) {
    takenUp_[job.jobId] = CopiedBy::LastDaemon;
    const bool earlier = jobs_.empty() && started;
    if (earlier) earlier_ = {.started = *started, .process = {}, .opened = !started->process};
    jobs_.push_back(job);
    log("Took up job ", job.jobId, earlier ? ", whose build the last job daemon started" : "", ".. Queue size now ",
        jobs_.size());
  }
  for (const UnrecordedFailure& failure : held.failures) {
    // Its job may be built again, from the list, like a job that waits there.
    takenUp_[failure.job.jobId] = CopiedBy::LastDaemon;
    log("Took up the failure of job ", failure.job.jobId,
        " that the last job daemon could not record yet: ", shownLine(failure.reason));
  }
  unseen_.takeUp(held.failures);
  if (!held.jobs.empty() || !held.failures.empty()) keepHeld();
}

void JobLoop::serve(int queue) {
  queue_ = queue;
  msqid_ds found{};
  if (::msgctl(queue, IPC_STAT, &found) == 0) {
    startedWith_ = found.msg_qnum;
  } else {
    // Then every message that names a job taken up is taken for a copy of it, as long as the daemon runs.
    startedWith_ = std::numeric_limits<std::size_t>::max();
    log("Cannot count the messages of the job queue, so a job that was taken up is not built again while this daemon "
        "runs, however often it is asked for: ",
        std::strerror(errno));
  }
  if (startedWith_ == 0) takenUp_.clear();
}

std::optional<std::size_t> JobLoop::takeUpMoved(const std::vector<JobQueueMessage>& moved) {
  std::size_t taken = 0;
  for (const JobQueueMessage& message : moved) {
    JobQueueEntry job = entryOf(message);
    takenUp_[job.jobId] = CopiedBy::Move;
    // A daemon that ended before the file went kept them in its list already.
    if (std::ranges::any_of(jobs_, [&](const JobQueueEntry& held) { return held.jobId == job.jobId; })) continue;
    jobs_.push_back(std::move(job));
    ++taken;
    log("Took up job ", jobs_.back().jobId, " of a move of the job queue.. Queue size now ", jobs_.size());
  }
  if (!keepHeld()) return std::nullopt;
  return taken;
}

/// Whether the build that the last daemon started may still run: while its build-job does, and then while a build holds
/// its folder, or while either cannot be told. Once it has ended, its job leaves the queue, and the builds of an
/// earlier daemon are looked at again at once, in case it ended without recording its end; unless it never began, and
/// then the job is started again.
bool JobLoop::earlierBuildRuns(std::time_t now) {
  if (!earlier_) return false;
  const std::string jobId = jobs_.front().jobId;
  if (!openEarlierBuildJob(jobId)) return true;
  if (earlier_->process && !hasEnded(earlier_->process)) return earlierBuildStillRuns(jobId);
  const auto id = text::toNumber<int>(jobId);
  // The folder is looked at once: what it holds tells both whether the build runs and whether it began.
  std::optional<BuildLock> lock;
  try {
    if (id) lock = BuildLock::takeIfFree(*id);
    earlier_->failing = false;
    if (id && !lock) return earlierBuildStillRuns(jobId);
  } catch (const std::system_error& error) {
    noteUnknownEnd(jobId, error, earlier_->failing);
    return true;
  }
  earlier_.reset();
  const bool began = lock && beganOrUnreadable(repo_, *id, *lock);
  lock.reset();
  if (!began) {
    keepHeld();
    log("The build of job ", jobId, " that the last job daemon started never began.");
    return false;
  }
  jobs_.pop_front();
  keepHeld();
  log("Dequeued job ", jobId, ", whose build the last job daemon started.   Queue size now ", jobs_.size());
  unseen_.add(*id);
  nextUnseenCheck_ = now;
  return false;
}

/// Whether it is known whether the build-job that the list names is there. Only its end tells that it is not: what
/// else keeps it from being opened is logged, once for a run of failures, and it is looked at again at the next pass.
bool JobLoop::openEarlierBuildJob(const std::string& jobId) {
  if (earlier_->opened) return true;
  const ProcessIdentity& process = *earlier_->started.process;
  try {
    earlier_->process = openProcess(process);
  } catch (const std::system_error& error) {
    if (!std::exchange(earlier_->failing, true)) {
      log("Cannot look at process ", process.pid, ", the build-job of job ", jobId,
          " that the last job daemon started, so it is waited for, and looked at again: ", error.what());
    }
    return false;
  }
  earlier_->opened = true;
  earlier_->failing = false;
  return true;
}

bool JobLoop::earlierBuildStillRuns(const std::string& jobId) {
  if (!std::exchange(earlier_->told, true)) {
    log("The build of job ", jobId, ", which an earlier job daemon started, still runs.");
  }
  return true;
}

/// The jobs whose failed builds never began, as the last daemon kept them, are built next, in their order, as a listed
/// build that never began is; unless they wait in the queue already.
void JobLoop::lookForUnseenBuilds() {
  const UnseenBuilds::Look look = unseen_.check(jobsOfTheQueue());
  // The first job stays first while its build runs or is waited for.
  auto next = jobs_.begin() + (build_ || earlier_ ? 1 : 0);
  for (const JobQueueEntry& job : look.again) {
    const bool queued = std::ranges::any_of(jobs_, [&](const JobQueueEntry& held) { return held.jobId == job.jobId; });
    if (!queued) next = std::next(jobs_.insert(next, job));
  }
  if (look.keptChanged || !look.again.empty()) keepHeld();
}

/// The jobs of the queue, which are not for UnseenBuilds, even if they have a folder and no records: this loop starts
/// their builds, and those record their own progress; or it waits for the one that the last daemon started, which may
/// take its folder and record its start at any moment, and hands it over once that has ended.
std::vector<int> JobLoop::jobsOfTheQueue() const {
  std::vector<int> ids;
  for (const auto& job : jobs_) {
    if (const auto id = text::toNumber<int>(job.jobId)) ids.push_back(*id);
  }
  return ids;
}

bool JobLoop::keepHeld() {
  std::optional<StartedBuild> first;
  if (build_) {
    first = build_->started;
  } else if (earlier_) {
    first = earlier_->started;
  }
  return held_.keep(jobs_, first, unseen_.kept());
}

void JobLoop::reap(std::time_t now) {
  if (childSignalled.exchange(false)) {
    if (const auto status = reapJobChild(/*quiet=*/true)) {
      noteEnd(*status);
      dequeue(now, "", "..");
    }
  } else if (build_ && build_->nextReapTime < now) {
    build_->nextReapTime = now + kReapSeconds;
    const auto status = reapJobChild(/*quiet=*/childSignalled);
    if (!status) return;
    noteEnd(*status);
    const bool signalled = childSignalled.exchange(false);
    dequeue(now, text::cat("Expected child finished, ", signalled ? "signaled. " : "but not signaled? "), ".");
  }
}

/// Reaps the children that have ended until the build is among them, and returns its wait status if it was. What a
/// killed build-job left comes to the daemon, and may end before it, or after it, once the daemon has made it end
/// (endAdopted_): it is no build of the daemon's, and is reaped without a word, as is the signal of its end once no
/// child is left. Only the build-job's end is told.
std::optional<int> JobLoop::reapJobChild(bool quiet) const {
  if (!build_) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return std::nullopt;
  }
  const pid_t expected = build_->pid;
  for (bool first = true;; first = false) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    const int error = errno;
    if (ended == expected) {
      log("Normal job child process end: ", childStatusText(ended, status), queueLengthText());
      return status;
    }
    if (ended > 0) continue;
    if (first && (verbose_ || !quiet)) {
      log(ended == 0 ? "Children might exist (waitpid got 0) none died. "
                     : "Unexpected -1 from waitpid " + errorWithNumber(error),
          queueLengthText());
    }
    return std::nullopt;
  }
}

/// A build-job that was killed leaves its steps running, and a build that has failed without saying so would be left
/// looking as if it still ran. A failure whose folder somebody holds ends them once it is free.
void JobLoop::noteEnd(int status) {
  // Nothing else runs below the daemon once its build-job has ended.
  try {
    for (const std::string& left : endAdopted_()) {
      log("What the build of job ", jobs_.front().jobId, " left running does not end: ", left);
    }
  } catch (const std::system_error& error) {
    log("Cannot end what the build of job ", jobs_.front().jobId, " left running: ", error.what());
  }
  const bool leftoversEnded = endLeftovers(jobs_.front().jobId);
  if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) return;
  // The failure that waits for its record is kept in the list with the job's leaving the queue.
  unseen_.ended(jobs_.front(), build_->beforeStart, text::cat("build-job ", describeStatus(status)), !leftoversEnded);
}

/// The line is logged once the list no longer holds the job.
void JobLoop::dequeue(std::time_t now, std::string_view prefix, std::string_view stop) {
  const std::string jobId = jobs_.front().jobId;
  const std::time_t elapsed = now - build_->startTime;
  jobs_.pop_front();
  build_.reset();
  keepHeld();
  log(prefix, "Dequeued job ", jobId, stop, "  elapsed time ", elapsed, " seconds.   Queue size now ", jobs_.size());
}

void JobLoop::watch(std::time_t now) {
  const std::time_t elapsed = now - build_->startTime;
  if (elapsed <= kWatchdogSeconds * runTimeMultiple_) return;

  const std::string running = text::cat(" has been running  for ", elapsed, " seconds. ", queueLengthText());
  log("Job process id ", build_->pid, running);
  do {
    ++runTimeMultiple_;
  } while (runTimeMultiple_ <= kMaxRunTimeMultiple && kWatchdogSeconds * runTimeMultiple_ < elapsed);
  if (runTimeMultiple_ > kMaxRunTimeMultiple) log("Jobd fork time multiple Calculation breaking down!  Job ", running);
}

/// Whether a message was taken off the queue. It is kept on the disk before it leaves the kernel's queue, so a daemon
/// that ends in between leaves it in both, and the next one drops the second; one that cannot be kept stays there.
bool JobLoop::poll() {
  ++pollCount_;
  JobQueueMessage message{};
  const ssize_t received = peek(message);
  if (received < 0) {
    // Left where it is, an oversized message would hold up all those behind it.
    const bool dropped = errno == E2BIG && ::msgrcv(queue_, &message, kBodySize, 0, IPC_NOWAIT | MSG_NOERROR) >= 0;
    if (dropped) tookOffTheQueue();
    dropped ? log("Dropped a message of more than ", kBodySize, " bytes.") : noteEmptyPoll();
    return dropped;
  }
  if (static_cast<std::size_t>(received) <= kJobIdOffset) {
    removePeeked();
    log("Dropped a message of ", received, " bytes, which holds no job id.");
    return true;
  }

  const std::string jobId = jobIdField(message.body);
  if (!jobIdIn(jobId)) {
    removePeeked();
    log("Dropped a message of job ", pathToUrl(jobId), ", which is no job id.");
    return true;
  }
  if (const auto copy = takenUp_.find(jobId); copy != takenUp_.end()) {
    // Taken off, the last copy clears what was taken up.
    const CopiedBy copiedBy = copy->second;
    removePeeked();
    log("Dropped job ", jobId,
        copiedBy == CopiedBy::Move ? ", which a move of the job queue had put on the queue and which was taken up from "
                                     "that move already."
                                   : ", which the last job daemon had taken already.");
    return true;
  }
  jobs_.push_back(entryOf(message));
  if (!keepHeld() && canPeek_) {
    jobs_.pop_back();
    return false;
  }
  removePeeked();
  log("Queued job ", jobId, ".. Queue size now ", jobs_.size());
  logNextEmptyPoll_ = true;
  return true;
}

/// Copies the first message of the kernel's queue, which stays there. A kernel that cannot copy one gives it up
/// instead, and a daemon that ends before it has kept it then loses it.
ssize_t JobLoop::peek(JobQueueMessage& message) {
  const ssize_t received = receive(message);
  if (received < 0 && (errno == EINVAL || errno == EIDRM) && renewQueue()) return receive(message);
  return received;
}

ssize_t JobLoop::receive(JobQueueMessage& message) {
  if (canPeek_) {
    const ssize_t copied = ::msgrcv(queue_, &message, kBodySize, 0, IPC_NOWAIT | MSG_COPY);
    if (copied >= 0 || errno != ENOSYS) return copied;
    canPeek_ = false;
    log("This kernel cannot copy a message off its queue: a job is lost if qmjobd ends as it takes it.");
  }
  const ssize_t taken = ::msgrcv(queue_, &message, kBodySize, 0, IPC_NOWAIT);
  if (taken >= 0) tookOffTheQueue();
  return taken;
}

/// Whether the queue had been removed, as by ipcrm, and the daemon has taken the one that has its key now: qmrepod
/// sends there, and while this daemon serves the installation, no other may take it. One that cannot be had is logged
/// once, and asked for again at each pass.
bool JobLoop::renewQueue() {
  int renewed = -1;
  try {
    renewed = job_queue::made(paths::jobQueueKey(), "qmjobd");
  } catch (const job_queue::ForeignQueue& refused) {
    reportFailure(text::cat(refused.what(), ". Exiting qmjobd"));
    std::exit(EXIT_FAILURE);
  } catch (const std::system_error& error) {
    if (!queueLost_) log("The job queue was removed, and cannot be made again: ", error.what());
    queueLost_ = true;
    return false;
  }
  if (renewed == queue_) return false;
  queue_ = renewed;
  // What the new queue holds was sent since.
  startedWith_ = 0;
  takenUp_.clear();
  queueLost_ = false;
  log("The job queue was removed; taking up the one that has its key now.");
  return true;
}

/// The daemon is the queue's only reader, so the first message is still the one that peek copied.
void JobLoop::removePeeked() {
  JobQueueMessage message{};
  if (canPeek_ && ::msgrcv(queue_, &message, kBodySize, 0, IPC_NOWAIT | MSG_NOERROR) >= 0) tookOffTheQueue();
}

/// Once the messages that were on the queue as the daemon started have all been taken off, none is a copy of a job
/// that it took up.
void JobLoop::tookOffTheQueue() {
  if (startedWith_ > 0 && --startedWith_ == 0) takenUp_.clear();
}

/// Only the first of a run of empty polls is logged.
void JobLoop::noteEmptyPoll() {
  if (verbose_ && logNextEmptyPoll_) log("msgrcv got -1 ", pollCount_, " queueIdle now 1. Queue size ", jobs_.size());
  logNextEmptyPoll_ = false;
}

/// If it fails, the job stays first in line. The build-job begins only once the list names it, so however this daemon
/// ends, the next one finds either the job waiting and no build of it, or the process that builds it.
bool JobLoop::start(std::time_t now) {
  ++startCount_;
  const std::vector<std::string> arguments = buildArguments(jobs_.front());
  if (verbose_) logCommand(arguments);
  log("Run job ", jobs_.front().jobId, ". Queue size now ", jobs_.size());

  const auto beforeStart = lastRecordOf(repo_, jobs_.front().jobId);
  std::optional<Leash> leash;
  try {
    leash.emplace();
  } catch (const std::system_error& error) {
    log("Cannot start the build of job ", jobs_.front().jobId, ": ", error.what());
    return false;
  }
  const pid_t child = fork_();
  if (child == 0) becomeBuild(arguments, jobs_.front().jobId, *leash);
  if (child < 0) {
    reportFailure("jobd fork() failed");
    return false;
  }
  leash->forked();
  const std::string& jobId = jobs_.front().jobId;
  // Never let go, the child ends at once without a build, and the job stays first in line.
  const auto holdBack = [&] {
    build_.reset();
    leash.reset();
    ::waitpid(child, nullptr, 0);
    keepHeld();
    return false;
  };
  // Not yet reaped, the child is in /proc even if it has ended.
  const auto named = nameOf(child);
  if (const auto* why = std::get_if<std::string>(&named)) {
    log("Cannot name the build-job of job ", jobId, " in the list, so it never begins: ", *why);
    return holdBack();
  }
  build_ = {.pid = child,
            .startTime = now,
            .nextReapTime = now + kReapSeconds,
            .started = {std::get<ProcessIdentity>(named)},
            .beforeStart = beforeStart};
  if (!keepHeld()) return holdBack();
  if (!leash->release()) {
    log("Cannot let the build-job of job ", jobId, " begin: ", std::strerror(errno));
    return holdBack();
  }
  return true;
}

std::vector<std::string> JobLoop::buildArguments(const JobQueueEntry& job) const {
  std::vector<std::string> arguments{paths::installed("sbin/build-job"), "-j", job.jobId};
  arguments.insert(arguments.end(), {"-t", text::cat(job.buildKind), "-o", text::cat(job.platform)});
  arguments.insert(arguments.end(), {"-m", job.buildFlag != 0 ? "b" : "d"});
  if (verbose_) arguments.emplace_back("-v");
  return arguments;
}

void JobLoop::logCommand(const std::vector<std::string>& arguments) const {
  log("jobd process msg # ", startCount_, " \"", text::join(arguments, "\" "), "\"  Queue size ", jobs_.size());
}

std::string JobLoop::queueLengthText() const { return text::cat(" (Queue Length ", jobs_.size(), " )"); }
