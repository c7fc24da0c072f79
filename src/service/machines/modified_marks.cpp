// The mark which says that a built server has since been changed. The job and its machine carry it together.
#include "libqmrepo/jobs/jobs.h"
#include "service/jobs/job_info.h"
#include "service/machines/machines.h"

namespace {

void setMark(auto& record, int flag, bool marked) {
  auto flags = record.getFlags();
  record.setFlags(marked ? flags.set(flag) : flags.reset(flag));
}

/// Without `details` the machine keeps those that it has.
void markServer(Request& request, const char* hmac, int jobID, bool marked, const char* details) {
  const std::string_view verb = marked ? "mark" : "unmark";
  checkId(jobID, "job");
  request.authorize(hmac, {QMPrivilege::MachineData, QMPrivilege::JobData});
  auto job = request.load<QMJobInfo>(jobID, kServerBuild, ": Unable to get server build data.",
                                     text::cat(": Failed to get data for server build (id = ", jobID, ")."));
  request.requireAccess(job, Access::Write, kServerBuild);
  if (job.getMachineID() <= 0) {
    throw clientFault(text::cat(": Unable to ", verb, " job (id = ", jobID, ") as modified."),
                      text::cat("Job has invalid machine (id = ", job.getMachineID(), ")."));
  }
  QMMachineInfo machine = loadMachine(request, job.getMachineID(), Access::Write);

  if (details) machine.setPlnUrl(details);
  setMark(machine, QM_MACHINE_FLAG_MODIFIED, marked);
  setMark(job, QM_JOB_FLAG_MODIFIED, marked);
  request.stamp(machine);
  request.stamp(job, machine.getLastModifiedDate());

  const std::string failed = text::cat(": Failed to ", verb, " server modified for job (id = ", jobID, ").");
  request.writing(failed, [&] {
    request.store(machine, failed);
    request.store(job, failed);
  });
}

}  // namespace

int qmt__markServerModified(soap* context, const char* hmac, int jobID, const char* details, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    markServer(request, hmac, jobID, /*marked=*/true, isEmpty(details) ? nullptr : details);
  });
}

int qmt__unmarkServerModified(soap* context, const char* hmac, int jobID, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) { markServer(request, hmac, jobID, /*marked=*/false, ""); });
}
