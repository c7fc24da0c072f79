/*
 * Turns stored jobs into the records that clients receive. toSoapJobInfo copies the row's own
 * fields, then reads the job's audit actions once and derives both the stage times and the status
 * from them. Failures to read those actions are logged and change at most the status, whereas the
 * load functions throw. The milestone table decides which actions become times, and also which
 * times a blank job gets as empty strings. A list is converted job by job, with one VMImages
 * object shared by all of them.
 */
#include "service/jobs/job_info.h"

#include <array>
#include <ctime>

#include "libqmcgen/qmlogger.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/recipes/recipes.h"

namespace {

/// An action whose time is shown.
struct Milestone {
  std::string_view type;
  std::string_view desc;
  // A pointer to member lets one table serve both the loop that fills the times and the loop that
  // blanks them.
  char* t__JobInfo::*time;
};

// A new stage time needs a row here, and its type and desc must also be among those that
// stageActions asks for.
constexpr std::array<Milestone, 4> kMilestones{{
    {"job.request", "start", &t__JobInfo::started},
    {"job.request", "finish", &t__JobInfo::finished},
    {"job.deployment", "start", &t__JobInfo::deploymentStarted},
    {"job.deployment", "finish", &t__JobInfo::deploymentFinished},
}};

// The caller picks the time zone by passing localtime_r or gmtime_r. A time that cannot be broken
// down gives an empty string.
std::string formatTime(std::time_t time, std::tm* (*breakDown)(const std::time_t*, std::tm*)) {
  // sizeof counts the literal's terminating null, so there are 20 bytes for 19 characters.
  // strftime returns 0 if the text does not fit, as with a five-digit year, and the result is then
  // empty.
  std::array<char, sizeof "2009-03-14 16:05:09"> text{};
  std::tm fields{};
  if (!breakDown(&time, &fields)) return {};
  return {text.data(), std::strftime(text.data(), text.size(), "%F %T", &fields)};
}

// Zero stands for no time and gives an empty string; otherwise it would show as a moment in 1970.
std::string formatLocalTime(std::time_t time) { return time == 0 ? "" : formatTime(time, localtime_r); }

/// Oldest first. None if they cannot be read.
std::vector<QMAction> stageActions(Repo* repo, int jobID) {
  std::vector<QMAction> actions;
  std::string errmsg;
  const int result = getObjectActions(repo, jobID, {"job.request", "job.build", "job.generate", "job.deployment"},
                                      {"finish", "start", "error"}, actions, errmsg);
  // Any result but 0 is a failure. The caller sees the same empty list as for a job without
  // actions, and reports "UNKNOWN" for both.
  if (result == 0) return actions;
  QMLoggerLogmsg(text::cat(" getObjectActions return status = ", result, errmsg));
  return {};
}

// Newest among the jobs of the same machine in the same folder. If that cannot be read the answer
// is false, which merely skips the check for missing sources.
bool isNewestOfItsMachine(Repo* repo, const QMJobInfo& job) {
  try {
    return QMJobInfo::getNewestJobID(repo, job.getMachineID(), job.getFolderID()) == job.getID();
  } catch (const QMRepoException& error) {
    QMLoggerLogmsg(
        text::cat("Failed to get last job for a machine ", job.getMachineID(), " (reason: ", error.message(), ')'));
    return false;
  }
}

/// A job that is still to be deployed needs its recipe and its family.
void logMissingSources(Repo* repo, int recipeID, std::string_view faultName) {
  const auto log = [&](std::string_view phrase, const QMRepoException& error) {
    QMLoggerLogmsg(text::cat(faultName, phrase, " (reason: ", error.message(), ')'));
  };
  try {
    const auto recipe = loaded<QMRecipeInfo>(repo, recipeID);
    // The inner try gives a family failure its own phrase with the recipe's name; the outer
    // handlers speak only of the recipe.
    try {
      loaded<QMFamily>(repo, recipe.getFamilyID());
    } catch (const QMRepoException& error) {
      log(text::cat(": Failed to get family data for recipe '", recipe.getName(), "'."), error);
    }
  } catch (const QMNoMatchException& error) {
    log(": Unable to get recipe data.", error);
  } catch (const QMRepoException& error) {
    log(text::cat(": Failed to get recipe data for recipe (id = ", recipeID, ")."), error);
  }
}

/// Sets the stage times, which are UTC, and returns the status. "SUCCESS" only says that nothing has failed so far.
std::string_view getJobStatusFromActions(const Request& request, const QMJobInfo& job, std::string_view faultName,
                                         t__JobInfo& info) {
  const std::vector<QMAction> actions = stageActions(request.repo(), job.getID());
  if (actions.empty()) return "UNKNOWN";

  std::string errors;
  // Actions come oldest first and each match overwrites the time before it, so if a stage was
  // started twice, the later start is shown.
  for (const QMAction& action : actions) {
    // An error counts whichever of the four action types it belongs to, and a later "finish" does
    // not clear it.
    if (action.desc == "error") errors += '\n' + action.newval;
    for (const auto& [type, desc, time] : kMilestones) {
      if (action.type == type && action.desc == desc) info.*time = request.copy(formatTime(action.date, gmtime_r));
    }
  }
  if (!errors.empty()) {
    QMLoggerLogmsg(" getObjectActions error after parsing return status = 1" + errors);
    return "ERROR";
  }
  // Relies on the time being null unless the loop above has set it, so `info` must come in without
  // one. The check only writes to the log; the status stays "SUCCESS" whatever it finds.
  if (!info.deploymentFinished && isNewestOfItsMachine(request.repo(), job)) {
    logMissingSources(request.repo(), job.getRecipeID(), faultName);
  }
  return "SUCCESS";
}

}  // namespace

QMJobInfo loadJob(const Request& request, int id) {
  return request.load<QMJobInfo>(id, kServerBuild, ": Unable to get server build data.",
                                 text::cat(": Failed to get server build data for server build (id = ", id, ")."));
}

QMJobInfo loadJob(const Request& request, int id, Access access, std::string_view kind) {
  QMJobInfo job = loadJob(request, id);
  request.requireAccess(job, access, kind);
  return job;
}

QMBuildGroupInfo loadBuildGroupOfJobs(const Request& request, int id) {
  return request.load<QMBuildGroupInfo>(id, "BuildGroup", ": Unable to get build group data.",
                                        text::cat(": Failed to get build group data for build group (id = ", id, ")."));
}

void toSoapJobInfo(const Request& request, const QMJobInfo& job, VMImages& images, std::string_view faultName,
                   t__JobInfo& info) {
  info.jobID = job.getID();
  info.machineID = job.getMachineID();
  info.recipeID = job.getRecipeID();
  // Local time, unlike the stage times. Two hours ahead of UTC, a job queued and started at
  // 12:00:00 UTC shows 14:00:00 here and 12:00:00 as its start.
  info.queued = request.copy(formatLocalTime(job.getStartTime()));
  info.userName = request.copy(job.getUserName());
  info.groupName = request.copy(job.getGroupName());
  info.jobperm.user = job.getUserPermissions();
  info.jobperm.group = job.getGroupPermissions();
  info.jobperm.other = job.getOthersPermissions();
  info.folder = job.getFolderID();
  info.lmb = request.copy(job.getLastModifiedBy());
  info.lmd = static_cast<int>(job.getLastModifiedDate());
  info.hasBeenModified = job.getFlags().isSet(QM_JOB_FLAG_MODIFIED) ? 1 : 0;
  info.useCache = job.getFlags().isSet(QM_JOB_FLAG_USE_CACHE) ? 1 : 0;
  if (job.getID() > 0) {
    info.status = request.copy(getJobStatusFromActions(request, job, faultName, info));
  } else {
    for (const Milestone& milestone : kMilestones) info.*milestone.time = request.copy("");
  }
  info.vmfilename = request.copy(images.findLatestVMImageForJob(job.getMachineID(), job.getID()));
}

void toSoapJobInfoArray(const Request& request, const std::vector<QMJobInfo>& jobs, t__ArrayOfJobInfo& list) {
  VMImages images;
  request.fill(list, jobs, [&](const Request&, const QMJobInfo& job, t__JobInfo& info) {
    toSoapJobInfo(request, job, images, request.prefix(), info);
  });
}
