#include "libqmrepo/jobs/progress.h"

#include <algorithm>
#include <map>

#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/record/loaded.h"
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

bool JobProgress::endedSince(std::int64_t time) const {
  std::vector<QMAction> ends;
  std::string error;
  orThrow(getObjectActions(repo_, jobID_, {kJobRequest, kJobBuild}, {"error", "finish"}, ends, error), error);
  return std::ranges::any_of(ends, [time](const QMAction& end) { return end.date >= time; });
}

namespace {

/// The objects, or the one if it is given, whose last start, error or finish is a start. In the order of their ids.
std::vector<int> underWay(Repo* repo, int object) {
  std::vector<QMAction> steps;
  std::string error;
  orThrow(getObjectActions(repo, object, {kJobRequest, kJobBuild}, {"start", "error", "finish"}, steps, error), error);
  std::map<int, std::string> lastSteps;
  for (const QMAction& step : steps) lastSteps[step.object] = step.desc;
  std::vector<int> objects;
  for (const auto& [id, last] : lastSteps) {
    if (last == "start") objects.push_back(id);
  }
  return objects;
}

}  // namespace

bool JobProgress::isUnderWay() const { return !underWay(repo_, jobID_).empty(); }

std::vector<int> jobsUnderWay(Repo* repo) { return underWay(repo, -1); }
