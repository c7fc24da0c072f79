/*
 * Writes the steps of a job's build as rows of `actions` and works out from the latest of them how
 * far it has come. The reading methods share one SQL condition, whose two placeholders precede any
 * job id in the statement text, so the action types are bound first.
 */
#include "libqmrepo/jobs/progress.h"

#include <string>
#include <string_view>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/record/loaded.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/write_bursts.h"

JobProgress::JobProgress(Repo* repo, int jobID)
    : repo_(repo), jobID_(jobID), owner_(loaded<QMJobInfo>(repo, jobID).getUserName()) {}

void JobProgress::record(const std::vector<Step>& steps) const {
  WriteBursts burst(repo_);
  burst.enter();
  for (const auto& [type, desc, value] : steps) {
    const QMAction action{.type = type, .desc = desc, .object = jobID_, .newval = value, .user = owner_};
    std::string error;
    orThrow(newAction(repo_, action, error), error);
  }
  // Reached only if every step was stored: an exception from the loop leaves without it.
  burst.commit();
}

void JobProgress::recordNotQueued(Repo* repo, int jobID, const std::string& reason) {
  // An error with no start before it makes `stage` answer Ended and keeps the job out of
  // `jobsNotEnded`.
  JobProgress(repo, jobID).record({{kJobBuild, "error", reason}});
}

namespace {

/// Of the actions `a`, the starts, errors and finishes that the builds of the job `j` have recorded.
constexpr std::string_view kStepOfJob =
    "a.object = j.id AND a.type IN (?, ?) AND a.desc IN ('start', 'error', 'finish')";

/// The last of them, which tells how far the last build has come; NULL if there is none.
std::string lastStep() {
  return text::cat("(SELECT a.desc FROM actions a WHERE ", kStepOfJob, " ORDER BY a.id DESC LIMIT 1)");
}

}  // namespace

JobProgress::Stage JobProgress::stage() const {
  const auto last =
      query(repo_, text::cat("SELECT ", lastStep(), " FROM jobs j WHERE j.id = ?"), kJobRequest, kJobBuild, jobID_)
          .value<std::string>()
          .value_or("");
  if (last.empty()) return Stage::Unrecorded;
  // The condition lets only three texts through, so whatever is not a start is an error or a
  // finish.
  return last == "start" ? Stage::UnderWay : Stage::Ended;
}

std::optional<std::int64_t> JobProgress::lastRecord() const {
  return query(repo_,
               text::cat("SELECT a.id FROM jobs j JOIN actions a ON ", kStepOfJob,
                         " WHERE j.id = ? ORDER BY a.id DESC LIMIT 1"),
               kJobRequest, kJobBuild, jobID_)
      .value<std::int64_t>();
}

std::vector<int> jobsNotEnded(Repo* repo) {
  // The inner query names the column, so that it can be tested twice while its types are bound
  // once.
  return query(repo,
               text::cat("SELECT id FROM (SELECT j.id, ", lastStep(),
                         " AS last FROM jobs j) WHERE last IS NULL OR last = 'start' ORDER BY id"),
               kJobRequest, kJobBuild)
      .column<int>();
}
