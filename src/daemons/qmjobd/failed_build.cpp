#include "daemons/qmjobd/failed_build.h"

#include <functional>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/progress.h"

namespace {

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
