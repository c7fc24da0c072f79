#include "service/jobs/job_builder.h"

#include <poll.h>
#include <sys/msg.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "common/daemon.h"
#include "common/paths.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/jobs/progress.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/settings/hooks.h"
#include "libqmrepo/sqlite/lock_wait.h"
#include "service/recipes/recipes.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNotActive = "It is not currently in the 'Active' folder.";

/// Nothing for a family that is neither Linux nor Windows.
std::optional<JobPlatform> platformOf(Repo* repo, const QMFamily& family) {
  const auto node = loaded<QMPlatformGraph>(repo, family.getOS());
  if (node.isWithin(QM_PLATFORM_LABEL_LINUX)) return JobPlatform::Linux;
  if (node.isWithin(QM_PLATFORM_LABEL_WINDOWS)) return JobPlatform::Windows;
  return std::nullopt;
}

/// What qmjobd is told about every job of the recipe.
JobQueueMessage messageFor(const Request& request, const QMRecipeInfo& recipe, int buildFlag) {
  const QMFamily family = familyOf(request, recipe);
  const std::string noPlatform = text::cat(": Failed to get platform data for recipe '", recipe.getName(), "'.");
  const auto ofFamily = request.attempt(noPlatform, [&] { return platformOf(request.repo(), family); });
  const auto message = [&](std::optional<JobPlatform> platform, BuildKind kind) {
    if (!platform) throw request.databaseFault(noPlatform, family.getOS() + " is neither Linux nor Windows");
    return JobQueueMessage{*platform, {kind, buildFlag}};
  };

  switch (recipe.getRecipeType().getName()) {
    case QM_RECIPE_TYPE_STANDARD: return message(ofFamily, BuildKind::Standard);
    case QM_RECIPE_TYPE_LIGHTWEIGHT:
    case QM_RECIPE_TYPE_DIST_OPS: return message(ofFamily, BuildKind::Lightweight);
    case QM_RECIPE_TYPE_BASIC: return message(JobPlatform::Basic, BuildKind::Basic);
    case QM_RECIPE_TYPE_LIVE_IMPORT: return message(JobPlatform::LiveImport, BuildKind::Lightweight);
    default:
      throw serverFault(text::cat(": Failed to create a serrver build from recipe (id = ", recipe.getID(), ")."),
                        "Recipe has invalid type.");
  }
}

/// The client of a build group never sees a machine's fault, so the log has to tell.
Fault logged(const Request& request, Fault fault) {
  request.logFailure(fault.phrase, fault.detail);
  return fault;
}

using Clock = std::chrono::steady_clock;

/// How often a send that finds the queue full looks for room.
constexpr auto kRoomPoll = 2ms;

/// Sends unless the queue is full, and otherwise waits for room until the deadline. The first wait of a request sets it
/// for every later job too: qmjobd may be stopped, and every client waits with this request, so a request waits in all
/// no longer than the service waits for the write lock. Returns errno, or 0; EINTR when a signal cut the wait short.
int sendOrAwaitRoom(int queue, const JobQueueMessage& message, std::optional<Clock::time_point>& deadline) {
  for (;;) {
    const int error = ::msgsnd(queue, &message, sizeof message.body, IPC_NOWAIT) == 0 ? 0 : errno;
    if (error != EAGAIN) return error;
    if (!deadline) deadline = Clock::now() + kServicePatience;
    if (Clock::now() >= *deadline) return error;
    if (::poll(nullptr, 0, static_cast<int>(kRoomPoll / 1ms)) < 0) return errno;
  }
}

/// Waits while the queue is full, until the deadline. A signal does not end the wait. Returns errno, or 0.
int send(int queue, const JobQueueMessage& message, std::optional<Clock::time_point>& deadline) {
  static unsigned long attempts = 0;
  int error = 0;
  do {
    error = sendOrAwaitRoom(queue, message, deadline);
    ++attempts;
    if (daemonOptions().verbosity > 1) QMLoggerLogmsg(text::cat("sending job jobd msg number", attempts));
  } while (error == EINTR);
  return error;
}

}  // namespace

JobBuilder::JobBuilder(Request& request, const char* hmac, int recipeID, int buildFlag, std::optional<int> buildGroupID)
    : request_(request), recipeID_(recipeID), buildGroupID_(buildGroupID) {
  request_.underName("JobBuilder", [&] { message_ = messageFor(request_, acceptRecipe(hmac), buildFlag); });
}

QMJobInfo JobBuilder::build(int machineID) {
  QMJobInfo job(request_.repo());
  request_.underName("build", [&] {
    acceptMachine(machineID);
    job = store(machineID);
    enqueue(job.getID());
  });
  return job;
}

QMRecipeInfo JobBuilder::acceptRecipe(const char* hmac) {
  Arguments().id(recipeID_, kRecipe).check();
  Actions needed{QMPrivilege::JobCreate, QMPrivilege::MachineData};
  if (buildGroupID_) needed.push_back(QMPrivilege::BuildGroupData);
  request_.authorize(hmac, needed);

  QMRecipeInfo recipe = loadRecipe(request_, recipeID_, Access::Read);
  activeFolder_ = request_.activeFolder();
  if (recipe.getFolderID() != activeFolder_->getID()) {
    throw clientFault(text::cat(": Unable to create a server build from recipe (id = ", recipeID_, ")."), kNotActive);
  }
  return recipe;
}

void JobBuilder::acceptMachine(int machineID) const {
  if (machineID < 1) throw logged(request_, badRequest(text::cat("Invalid machine ID (", machineID, "). ")));
  const std::string forMachine = text::cat(" for machine (id = ", machineID, ").");
  const auto machine = request_.find<QMMachineInfo>(machineID, ": Failed to get machine data" + forMachine);
  if (!machine) throw logged(request_, clientFault(": Unable to get machine data.", noRecord("machine", machineID)));
  request_.requireAccess(*machine, Access::Read, "machine");
  if (machine->getFolderID() != activeFolder_->getID()) {
    throw logged(request_, clientFault(": Unable to create a server build" + forMachine, kNotActive));
  }
}

QMJobInfo JobBuilder::newJob(int machineID) const {
  const std::time_t now = std::time(nullptr);
  QMJobInfo job(request_.repo(), machineID, recipeID_, *activeFolder_);
  job.setUserName(request_.user()).setGroupName(request_.groups().front());
  request_.stamp(job.setStartTime(now), now);
  if (buildGroupID_) job.setFlags(QMJobFlagSet().set(QM_JOB_FLAG_USE_CACHE));
  return job;
}

/// All or nothing, and complete before it is queued: from then on the row is the build's.
QMJobInfo JobBuilder::store(int machineID) {
  const std::string creating =
      text::cat("create a server build for recipe (id = ", recipeID_, ") for machine (id = ", machineID, ").");
  QMJobInfo job = newJob(machineID);
  request_.writing(": Failed to " + creating, [&] {
    try {
      job.checkInvariants();
      job.pushToDatabase();
    } catch (const QMIncompleteException& error) {
      throw logged(request_, serverFault(": Unable to " + creating, error.message()));
    }
    addSettings(job);
    if (buildGroupID_) joinBatch(job);
  });
  if (buildGroupID_) batchNumber_ = job.getBatchNumber();
  return job;
}

void JobBuilder::addSettings(const QMJobInfo& job) const {
  std::string errmsg;
  std::vector<PassedOver> passedOver;
  const int result = hookSettings2ToJob(request_.repo(), job.getID(), recipeID_, job.getMachineID(), /*vrackid=*/-1,
                                        request_.user(), request_.groups(), passedOver, errmsg);
  for (const auto& [setting, reason] : passedOver) {
    request_.log(text::cat(": Setting (id = ", setting.id, ") of key '", setting.key, "' for '", setting.targetname,
                           "' passed over for job (id = ", job.getID(), "): ", reason));
  }
  if (result >= 0) return;
  Fault fault =
      serverFault(text::cat(": Failed to create settings for job (id = ", job.getID(), ")."), "Reason: " + errmsg);
  request_.log(fault.phrase + fault.detail);
  throw fault;
}

void JobBuilder::joinBatch(QMJobInfo& job) const {
  job.setBuildGroupID(*buildGroupID_).setBatchNumber(batchNumber_.value_or(job.getID()));
  try {
    job.checkInvariants();
    job.pushToDatabase();
  } catch (const QMRepoException& error) {
    throw BatchFailure{job.getID(), error.message()};
  }
}

void JobBuilder::enqueue(int jobID) {
  const auto failure = [&](std::string_view newJob, int error) {
    const std::string phrase = text::cat(": Unable to queue ", newJob, " (id = ", jobID, ").");
    const std::string reason = text::cat(std::strerror(error), " (", error, ").");
    request_.logFailure(phrase, reason);
    recordNotQueued(jobID, reason);
    return serverFault(phrase, "System message error (contact your system adminstrator).");
  };
  JobQueueMessage message = message_;
  std::to_string(jobID).copy(message.body.jobID.data(), message.body.jobID.size() - 1);

  std::optional<int> queue;
  try {
    queue = job_queue::opened(paths::jobQueueKey(), "qmrepod");
  } catch (const job_queue::ForeignQueue& foreign) {
    throw refusedQueue(jobID, foreign.what());
  } catch (const std::system_error& error) {
    throw failure("new job", error.code().value());
  }
  if (!queue) throw failure("new job", ENOENT);
  if (const int error = send(*queue, message, roomDeadline_)) throw failure("New job", error);
}

/// Whoever made another's queue of the key would get the job: it is never sent there, and the client is told whose
/// the queue is and how it goes.
Fault JobBuilder::refusedQueue(int jobID, const std::string& why) const {
  const std::string phrase = text::cat(": Unable to queue new job (id = ", jobID, ").");
  request_.logFailure(phrase, why);
  recordNotQueued(jobID, why);
  return serverFault(phrase, why + "; then build the job again.");
}

void JobBuilder::recordNotQueued(int jobID, std::string_view reason) const {
  try {
    JobProgress::recordNotQueued(request_.repo(), jobID, text::cat("The service could not queue it: ", reason));
  } catch (const QMRepoException& error) {
    request_.logFailure(text::cat(": Cannot record job ", jobID, " as not queued."), error.message());
  }
}
