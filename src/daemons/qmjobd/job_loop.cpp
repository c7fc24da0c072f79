#include "daemons/qmjobd/job_loop.h"

#include <sys/msg.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/daemon.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"
#include "daemons/qmjobd/failed_build.h"
#include "libqmcgen/qmlogger.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kIdlePause = 20ms;
constexpr auto kFailedForkPause = 1s;
constexpr std::time_t kReapSeconds = 30;
constexpr std::time_t kWatchdogSeconds = 120;
constexpr std::int64_t kMaxRunTimeMultiple = 100'000;
constexpr int kCannotRun = 127;

constexpr std::size_t kBodySize = sizeof(JobQueueMessage::Body);
constexpr std::size_t kJobIdOffset = offsetof(JobQueueMessage::Body, jobID);

std::atomic<bool> childSignalled = false;

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

void reportFailure(const std::string& what) {
  const int error = errno;
  syslogCritical(what);
  log(what, ' ', std::strerror(error));
}

/// The session of its own lets a build outlive the daemon.
[[noreturn]] void becomeBuild(std::vector<std::string> arguments) {
  std::vector<char*> argv(arguments.size() + 1);
  std::ranges::transform(arguments, argv.begin(), [](std::string& argument) { return argument.data(); });

  if (::setsid() < 0) {
    reportFailure("jobd child failed to setsid()");
  } else {
    ::execvp(argv.front(), argv.data());
  }
  ::_exit(kCannotRun);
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

}  // namespace

void onChildSignal(int /*signal*/) { childSignalled = true; }

std::string childStatusText(pid_t pid, int status) { return text::cat("Process ", pid, ": ", describeStatus(status)); }

std::chrono::milliseconds JobLoop::pass(std::time_t now) {
  reap(now);
  if (nextUnseenCheck_ <= now) {
    unseen_.check();
    nextUnseenCheck_ = now + kReapSeconds;
  }
  if (build_) watch(now);
  const bool received = poll();
  if (!build_ && !jobs_.empty()) return start(now) ? 0ms : kFailedForkPause;
  return received ? 0ms : kIdlePause;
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

/// Reaps at most one child, and returns its wait status if it was the build.
std::optional<int> JobLoop::reapJobChild(bool quiet) const {
  constexpr pid_t kNoBuild = -2;
  const pid_t expected = build_ ? build_->pid : kNoBuild;
  int status = 0;
  const pid_t ended = ::waitpid(-1, &status, WNOHANG);
  const int error = errno;

  if (ended == expected) {
    log("Normal job child process end: ", childStatusText(ended, status), queueLengthText());
  } else if (ended > 0) {
    log("Wrong job child process end,  expected pid ", expected, " but got ", childStatusText(ended, status),
        queueLengthText());
  } else if (verbose_ || !quiet) {
    log(ended == 0 ? "Children might exist (waitpid got 0) none died. "
                   : "Unexpected -1 from waitpid " + errorWithNumber(error),
        queueLengthText());
  }
  return ended == expected ? std::optional(status) : std::nullopt;
}

/// A build-job that was killed leaves its steps running, and a build that has failed without saying so would be left
/// looking as if it still ran.
void JobLoop::noteEnd(int status) const {
  const std::string& jobId = jobs_.front().jobId;
  endWhatTheBuildLeft(jobId);
  if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS) return;
  recordFailure(repo_, jobId, build_->startTime, text::cat("build-job ", describeStatus(status)));
}

void JobLoop::dequeue(std::time_t now, std::string_view prefix, std::string_view stop) {
  log(prefix, "Dequeued job ", jobs_.front().jobId, stop, "  elapsed time ", now - build_->startTime,
      " seconds.   Queue size now ", jobs_.size() - 1);
  jobs_.pop_front();
  build_.reset();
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

/// Whether a message was taken off the queue.
bool JobLoop::poll() {
  ++pollCount_;
  JobQueueMessage message{};
  const ssize_t received = ::msgrcv(queue_, &message, kBodySize, 0, IPC_NOWAIT);
  if (received < 0) {
    // Left where it is, an oversized message would hold up all those behind it.
    const bool dropped = errno == E2BIG && ::msgrcv(queue_, &message, kBodySize, 0, IPC_NOWAIT | MSG_NOERROR) >= 0;
    dropped ? log("Dropped a message of more than ", kBodySize, " bytes.") : noteEmptyPoll();
    return dropped;
  }
  if (static_cast<std::size_t>(received) <= kJobIdOffset) {
    log("Dropped a message of ", received, " bytes, which holds no job id.");
    return true;
  }

  const auto& [kind, buildFlag, idField] = message.body;
  const std::string jobId(idField.begin(), std::ranges::find(idField, '\0'));
  jobs_.push_back({static_cast<long>(message.platform), static_cast<std::int32_t>(kind), buildFlag, jobId});
  log("Queued job ", jobId, ".. Queue size now ", jobs_.size());
  logNextEmptyPoll_ = true;
  return true;
}

/// Only the first of a run of empty polls is logged.
void JobLoop::noteEmptyPoll() {
  if (verbose_ && logNextEmptyPoll_) log("msgrcv got -1 ", pollCount_, " queueIdle now 1. Queue size ", jobs_.size());
  logNextEmptyPoll_ = false;
}

/// If it fails, the job stays first in line.
bool JobLoop::start(std::time_t now) {
  ++startCount_;
  const std::vector<std::string> arguments = buildArguments(jobs_.front());
  if (verbose_) logCommand(arguments);
  log("Run job ", jobs_.front().jobId, ". Queue size now ", jobs_.size());

  const pid_t child = fork_();
  if (child == 0) becomeBuild(arguments);
  if (child < 0) {
    reportFailure("jobd fork() failed");
    return false;
  }
  build_ = {.pid = child, .startTime = now, .nextReapTime = now + kReapSeconds};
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
