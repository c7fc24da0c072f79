/*
 * Records the uploads of a job's outputs, lists them, and notes their progress in the audit trail.
 * Each handler checks the job ID, authorizes the caller by privilege, and only then turns to the
 * repository. Writes go through callTellingWhy, which turns a negative result into a fault that
 * carries the repository's own reason. uploadsOf and auditUpload are also open to other code and
 * do no authorization themselves, so whoever calls them must have done it.
 */
#include "service/jobs/outputs.h"

#include <array>

#include "libqmcgen/qmlogger.h"
#include "libqmrepo/jobs/actions.h"
#include "service/jobs/job_info.h"
#include "serviceStub.h"

namespace {

/// Like Request::call, but the fault string ends in the reason.
int callTellingWhy(const Request& request, const std::string& failed, const auto& function, const auto&... arguments) {
  // The repository function takes the message as its last argument, after those passed on from the
  // caller.
  std::string errmsg;
  const int result = function(request.repo(), arguments..., errmsg);
  // Only a negative result is a failure. Zero and above go back to the caller, which may still
  // treat zero as a fault, as qmt__updateJobOutputs does.
  if (result < 0) throw request.databaseFault(failed + errmsg, errmsg);
  return result;
}

/// Privileges alone decide, not the job's own permissions.
void authorizeFor(Request& request, const char* hmac, int jobID, std::string_view badRequestPhrase) {
  // The ID is checked before the caller is identified, so a job ID of 0 is refused whatever the
  // hmac.
  Arguments().expect(jobID > 0, text::cat("Invalid job ID (", jobID, ").")).check(badRequestPhrase);
  request.authorize(hmac, {QMPrivilege::ActionLogs, QMPrivilege::JobData});
}

// Strings from a request may be null, and a std::string must not be built from a null pointer.
std::string orEmpty(const char* text) { return std::string(text::orEmpty(text)); }

void toSoapJobOutput(const Request& request, const QMJobStatus& upload, t__JobOutput& info) {
  info.jobID = upload.jobid;
  info.started = static_cast<int>(upload.started);
  info.finished = static_cast<int>(upload.completed);
  info.status = request.copy(upload.status);
  info.esxServerName = request.copy(upload.hostname);
  info.esxDataCenter = request.copy(upload.dataCenter);
  info.esxDataStore = request.copy(upload.datastore);
  info.esxUserName = request.copy(upload.username);
}

}  // namespace

std::vector<QMJobStatus> uploadsOf(const Request& request, int jobID) {
  return request.list<QMJobStatus>(text::cat(": Failed to get Upload status for Server Build (id = ", jobID, ")."),
                                   getUploadStatusForJobID, jobID);
}

void auditUpload(const Request& request, int jobID, std::string step, std::string message) {
  // The entry is filed under the built-in owner, not under the caller whose request led to it.
  const QMAction action{.type = "job.upload",
                        .desc = std::move(step),
                        .object = jobID,
                        .newval = std::move(message),
                        .user = kBuiltInOwner};
  callTellingWhy(request, text::cat(": Failed to get insert data into Actions tables (id = ", jobID), newAction,
                 action);
}

int qmt__addJobOutputs(soap* context, const char* hmac, int jobID, const char* datastore, const char* datacentername,
                       const char* servername, const char* username, const char* uploadfiletype,
                       const char* uploadstatus, qmt__jobOutputsResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    authorizeFor(request, hmac, jobID, "");
    // The result is dropped on purpose: the call is here to throw if there is no such job, before
    // an output is added for it.
    loadJob(request, jobID);
    response.id = callTellingWhy(request, text::cat(": Insert into job_output table for JobId (id = ", jobID, ")."),
                                 addJobOutputs, jobID, orEmpty(datastore), orEmpty(datacentername), orEmpty(servername),
                                 orEmpty(username), orEmpty(uploadfiletype), orEmpty(uploadstatus), request.user());
  });
}

int qmt__updateJobOutputs(soap* context, const char* hmac, int jobID, int id, const char* mesg,
                          xsd__unsignedLong uploadCompleteTime, qmt__jobOutputsResponse& /*response*/) {
  return serve(context, __func__, [&](Request& request) {
    authorizeFor(request, hmac, jobID, "");
    // No job is loaded first here, because an update that matches nothing is caught by its count
    // below.
    const int updated =
        callTellingWhy(request, text::cat(": update status in job_output table for JobId (id = ", jobID, ")."),
                       updateStatusToJobOutputs, jobID, id, orEmpty(mesg), uploadCompleteTime);
    // Zero means that no output with this id belongs to this job. An id that exists under another
    // job ends here too.
    if (updated == 0) {
      throw clientFault(": Unable to get job output data.",
                        text::cat("Server build ", jobID, " has no job output (id = ", id, ")."));
    }
    // A completion time of 0 marks an update in mid-upload, which changes the record but adds no
    // "end" to the audit trail.
    if (uploadCompleteTime != 0) auditUpload(request, jobID, "end", orEmpty(mesg));
  });
}

int qmt__getUploadStatusForJobID(soap* context, const char* hmac, int jobID, qmt__JobOutputResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    authorizeFor(request, hmac, jobID, kBadRequest);
    const auto uploads = uploadsOf(request, jobID);
    for (const QMJobStatus& upload : uploads) {
      // The element type is deduced from the list, so all the fields must be of one type.
      const std::array fields{upload.username, upload.hostname, upload.dataCenter, upload.datastore, upload.status};
      QMLoggerLogmsg("In getOutputs: " + text::join(fields, " : "));
    }
    request.fill(response.joboutput, uploads, toSoapJobOutput);
  });
}
