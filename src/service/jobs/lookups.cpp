// Finding jobs, and filing them. A list leaves out what the caller may not read.
#include "service/frame/conversions.h"
#include "service/jobs/job_info.h"

namespace {

// Jobs that the caller may not read are dropped without a fault, so the caller has to be
// authorized before this is called.
std::vector<QMJobInfo> readableJobsIn(const Request& request, const QMFolderType& folder, std::string_view failed) {
  return request.readable(request.listThrowing<QMJobInfo>(failed, QMJobInfo::getJobs, -1, -1, folder.getID()));
}

}  // namespace

int qmt__getJobInfo(soap* context, const char* hmac, int JobID, qmt__getJobInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(JobID, "job");
    // Identifying and requiring are separate steps here, because the built-in owner is exempt from
    // both the privilege and the job's own permissions, and who is calling must be known first.
    request.identify(hmac);
    if (!request.isBuiltInOwner()) request.require({QMPrivilege::JobData});
    const QMJobInfo job = loadJob(request, JobID);
    if (!request.isBuiltInOwner()) request.requireAccess(job, Access::Read, kServerBuild);
    VMImages images;
    toSoapJobInfo(request, job, images, request.prefix(), response.info);
  });
}

int qmt__getJobsForUser(soap* context, const char* hmac, ArrayOfLong& ids) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::JobData});
    // The list is not limited to jobs that the user started: it holds the ids of all jobs in the
    // active folder that the caller may read.
    const auto jobs = readableJobsIn(request, request.activeFolder(), ": Failed to get existing server builds.");
    request.fill(ids, jobs, toSoapID);
  });
}

int qmt__getJobsFromFolder(soap* context, const char* hmac, int folderID, qmt__ArrayOfJobInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(folderID, "folder");
    request.authorize(hmac, {QMPrivilege::JobData});
    // Unlike the list for a user, this one takes any folder by its id and returns full records
    // instead of bare ids.
    const auto jobs = readableJobsIn(request, request.folder(folderID), ": Failed to get job data for existing jobs.");
    toSoapJobInfoArray(request, jobs, response.jobs);
  });
}

int qmt__getJobsForBuildGroup(soap* context, const char* hmac, int buildgroupID, int latest,
                              qmt__ArrayOfJobInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(buildgroupID, "build group");
    request.authorize(hmac, {QMPrivilege::JobData, QMPrivilege::BuildGroupData});
    // Only the jobs' permissions count, not the group's.
    const QMBuildGroupInfo group = loadBuildGroupOfJobs(request, buildgroupID);
    // Any nonzero `latest` selects the shorter listing. Both functions must keep the same
    // signature, since the choice is made between pointers to them.
    const auto jobs = request.listThrowing<QMJobInfo>(
        text::cat(": Failed to get job data for build group (id = ", buildgroupID, ")."),
        latest != 0 ? QMJobInfo::getLatestJobsForBuildGroup : QMJobInfo::getJobsForBuildGroup, group.getID());
    toSoapJobInfoArray(request, request.readable(jobs), response.jobs);
  });
}

int qmt__moveJobToFolder(soap* context, const char* hmac, int jobID, int folderID, t__status& status) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(jobID, "job").id(folderID, "folder").check();
    request.authorize(hmac, {QMPrivilege::JobAttr});
    const QMFolderType folder = request.folder(folderID);
    // Moving a job takes write access to it on top of the privilege. The folder has been looked up
    // by now, so an unknown folder fails before the job is loaded.
    QMJobInfo job = loadJob(request, jobID, Access::Write);
    // A move to the folder the job is already in succeeds without writing, so the row and its
    // stamp stay as they were.
    if (job.getFolderID() != folderID) {
      request.stamp(job.setFolder(folder));
      request.store(job, text::cat(": Failed to update data for server build (id = ", jobID, ")."));
    }
    status = 0;
  });
}
