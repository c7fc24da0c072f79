// New jobs, for one machine or for each machine of a build group.
#include "service/jobs/job_builder.h"
#include "service/jobs/job_info.h"

namespace {

/// Nothing if the machine is passed over, for a reason that the builder has logged.
std::optional<QMJobInfo> buildOrSkip(const Request& request, JobBuilder& builder, int machineID) {
  // One machine's failure must not end the loop over the group, so a Fault or HttpError becomes an
  // empty result here.
  try {
    return builder.build(machineID);
  } catch (const JobBuilder::BatchFailure& failure) {
    // This one is thrown on, which ends the request for the whole group instead of skipping the
    // machine.
    throw request.databaseFault(text::cat(": Failed to update batch number for a job (id =", failure.jobID, ")."),
                                failure.reason);
  } catch (const Fault&) {
    return std::nullopt;
  } catch (const HttpError&) {
    return std::nullopt;
  }
}

}  // namespace

int qmt__newJob(soap* context, const char* hmac, int recipeID, int MachineID, int BuildJob,
                qmt__newJobResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    response.id = JobBuilder(request, hmac, recipeID, BuildJob).build(MachineID).getID();
  });
}

int qmt__newJobsForBuildGroup(soap* context, const char* hmac, int recipeid, int buildgroupID, int buildJob,
                              qmt__ArrayOfJobInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    // The builder's constructor authorizes the caller, so a bad group ID is refused before that,
    // and the group is loaded only after it.
    Arguments().id(buildgroupID, "build group").check();
    JobBuilder builder(request, hmac, recipeid, buildJob, buildgroupID);
    const QMBuildGroupInfo group = loadBuildGroupOfJobs(request, buildgroupID);
    request.requireAccess(group, Access::Read, "BuildGroup");

    const std::string members = text::cat("machines in build group (id = ", buildgroupID, ").");
    std::vector<QMMachineInfo> machines;
    request.attempt(": Failed to get " + members, [&] { group.getMachines(machines); });
    std::vector<QMJobInfo> jobs;
    for (const QMMachineInfo& machine : machines) {
      // One builder serves all the machines because it holds their shared batch number. If job 40
      // is stored first but cannot be queued, it is left out of the list, yet jobs 41 and 42 still
      // carry batch number 40.
      if (auto job = buildOrSkip(request, builder, machine.getID())) jobs.push_back(std::move(*job));
    }
    // A group without machines succeeds with an empty list. With three machines, one job is enough
    // for success; only none at all is a fault.
    if (jobs.empty() && !machines.empty()) {
      throw serverFault(": Failed to create server builds for " + members, "Check log for details");
    }
    toSoapJobInfoArray(request, jobs, response.jobs);
  });
}
