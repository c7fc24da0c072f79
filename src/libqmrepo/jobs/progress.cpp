#include "libqmrepo/jobs/progress.h"

#include <algorithm>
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
  burst.commit();
}

void JobProgress::recordNotQueued(Repo* repo, int jobID, const std::string& reason) {
  JobProgress(repo, jobID).record({{kJobBuild, "error", reason}});
}

bool JobProgress::endedSince(std::int64_t time) const {
  std::vector<QMAction> ends;
  std::string error;
  orThrow(getObjectActions(repo_, jobID_, {kJobRequest, kJobBuild}, {"error", "finish"}, ends, error), error);
  return std::ranges::any_of(ends, [time](const QMAction& end) { return end.date >= time; });
}

namespace {

/// The last start, error or finish that the builds of the job `j` have recorded; NULL if there is none.
constexpr std::string_view kLastStep = R"((
  SELECT a.desc FROM actions a WHERE a.object = j.id AND a.type IN (?, ?) AND a.desc IN ('start', 'error', 'finish')
  ORDER BY a.id DESC LIMIT 1))";

}  // namespace

JobProgress::Stage JobProgress::stage() const {
  const auto last =
      query(repo_, text::cat("SELECT ", kLastStep, " FROM jobs j WHERE j.id = ?"), kJobRequest, kJobBuild, jobID_)
          .value<std::string>()
          .value_or("");
  if (last.empty()) return Stage::Unrecorded;
  return last == "start" ? Stage::UnderWay : Stage::Ended;
}

std::optional<std::int64_t> JobProgress::lastStart() const {
  return query(repo_,
               "SELECT id FROM actions WHERE object = ? AND type IN (?, ?) AND desc = 'start' ORDER BY id DESC LIMIT 1",
               jobID_, kJobRequest, kJobBuild)
      .value<std::int64_t>();
}

std::vector<int> jobsNotEnded(Repo* repo) {
  return query(repo,
               text::cat("SELECT id FROM (SELECT j.id, ", kLastStep,
                         " AS last FROM jobs j) WHERE last IS NULL OR last = 'start' ORDER BY id"),
               kJobRequest, kJobBuild)
      .column<int>();
}
