#include "daemons/qmjobd/failed_build.h"

#include <functional>
#include <optional>
#include <system_error>

#include "common/build_lock.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/progress.h"

namespace {

constexpr char kUnseenEnd[] = "build-job ended while no job daemon waited for it";

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

using EndTest = std::function<bool(const JobProgress&)>;

void recordUnlessEnded(Repo* repo, const std::string& jobId, const std::string& reason, const EndTest& hasEnded) {
  const auto refused = [&](const std::string& why) { log("Cannot record job ", jobId, " as failed: ", why); };
  const auto id = text::toNumber<int>(jobId);
  if (!id) return refused("it is no job id");
  try {
    const JobProgress progress(repo, *id);
    if (hasEnded(progress)) return;
    progress.record({{kJobBuild, "error", reason}});
    log("Recorded job ", jobId, " as failed: ", reason);
  } catch (const QMRepoException& error) {
    refused(error.message());
  }
}

}  // namespace

void recordFailure(Repo* repo, const std::string& jobId, std::time_t started, const std::string& reason) {
  recordUnlessEnded(repo, jobId, reason,
                    [started](const JobProgress& progress) { return progress.endedSince(started); });
}

void UnseenBuilds::check() {
  const bool first = !found_;
  if (first) {
    try {
      running_ = jobsUnderWay(repo_);
      found_ = true;
    } catch (const QMRepoException& error) {
      return log("Cannot look for builds that an earlier job daemon started: ", error.message());
    }
  }
  std::erase_if(running_, [&](int jobID) { return !stillRuns(jobID, first); });
}

bool UnseenBuilds::stillRuns(int jobID, bool tellIfSo) const {
  std::optional<BuildLock> lock;
  try {
    lock = BuildLock::takeIfFree(jobID);
  } catch (const std::system_error& error) {
    log("Cannot tell whether the build of job ", jobID, " still runs: ", error.what());
    return false;
  }
  if (!lock) {
    if (tellIfSo) log("The build of job ", jobID, ", which an earlier job daemon started, still runs.");
    return true;
  }
  // Held, the lock keeps a new build of the job from starting meanwhile.
  recordUnlessEnded(repo_, text::cat(jobID), kUnseenEnd,
                    [](const JobProgress& progress) { return !progress.isUnderWay(); });
  return false;
}
