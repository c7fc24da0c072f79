// The files that a job holds, and those that it has asked for.
#include "service/jobs/contents.h"

#include <algorithm>

#include "libqmrepo/files/dentries.h"
#include "service/frame/conversions.h"
#include "service/jobs/job_info.h"

namespace {

std::vector<QMFileInfo> filesOf(const Request& request, int jobID, QMOrderByField order) {
  return filesOfJob(request, jobID, order, text::cat(": Failed to get files for job (id = ", jobID, ")."));
}

/// The file stays blank if it no longer exists.
void toSoapJobRequest(const Request& request, const QMJobRequest& asked, t__JobRequest& info) {
  const auto files =
      request.list<QMFileInfo>(text::cat(": Failed to get file data for Server Build (id = ", asked.jobid, ")."),
                               getQMFileInfoForFileID, asked.fileid);
  if (!files.empty()) toSoapFileInfo(request, files.front(), info.fileInfo);
  info.requestTime = asked.when;
  info.requestType = request.copy(asked.type);
}

}  // namespace

std::vector<QMFileInfo> filesOfJob(const Request& request, int jobID, QMOrderByField order, std::string_view failed) {
  return request.list<QMFileInfo>(failed, [&](Repo* repo, std::vector<QMFileInfo>& files, std::string& errmsg) {
    return getFilesForJob(repo, jobID, files, errmsg, order);
  });
}

int qmt__getFilesForJob(soap* context, const char* hmac, int jobID, ArrayOfFileInfo& files) {
  return serve(context, __func__, [&](Request& request) {
    checkId(jobID, "job");
    request.authorize(hmac, {QMPrivilege::JobData});
    loadJob(request, jobID, Access::Read);
    request.fill(files, filesOf(request, jobID, QM_ORDER_SEQUENCE), toSoapFileInfo);
  });
}

int qmt__getFileDiffForJobs(soap* context, const char* hmac, int jobOne, int jobTwo, ArrayOfFileInfo& files) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .expect(jobOne > 0, text::cat("Invalid first job ID (", jobOne, ")."))
        .expect(jobTwo > 0, text::cat(jobOne > 0 ? "" : "  ", "Invalid second job ID (", jobTwo, ")."))
        .check();
    request.authorize(hmac, {QMPrivilege::JobData});
    loadJob(request, jobOne, Access::Read);
    loadJob(request, jobTwo, Access::Read);
    const auto known = filesOf(request, jobOne, QM_ORDER_FILEID);
    auto added = filesOf(request, jobTwo, QM_ORDER_FILEID);
    std::erase_if(added, [&](const QMFileInfo& file) {
      return std::ranges::binary_search(known, file.fileID, {}, &QMFileInfo::fileID);
    });
    request.fill(files, added, toSoapFileInfo);
  });
}

int qmt__getLastSequenceNumberForJob(soap* context, const char* hmac, int jobID, ArrayOfLong& seqs) {
  return serve(context, __func__, [&](Request& request) {
    checkId(jobID, "job");
    request.authorize(hmac, {QMPrivilege::JobData});
    loadJob(request, jobID, Access::Read);
    auto last = request.list<int>(text::cat(": Failed to get sequence number for job (id = ", jobID, ")."),
                                  getLastSequenceNumberForJob, jobID);
    if (last.empty()) last.push_back(0);
    request.fill(seqs, last);
  });
}

int qmt__addFileToJob(soap* context, const char* hmac, int jobID, int fileID, int sequence, t__IDResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    // A row of a file that the job's contents cannot list (one that is not there, or lies outside a family's package)
    // would never be shown, and nothing could take it out. Above the highest sequence the row, which stays through
    // every build, would leave the job's fills no room to number their own.
    Arguments()
        .id(jobID, "job")
        .id(fileID, "file")
        .expect(sequence <= kHighestStartingSequence,
                text::cat("Invalid sequence (", sequence, "): the highest is ", kHighestStartingSequence, ". "))
        .check();
    request.authorize(hmac, {QMPrivilege::JobData});
    loadJob(request, jobID, Access::Write);
    const std::string failed = text::cat(": Failed to add file (id = ", fileID, ") to job (id = ", jobID, ").");
    // Read as getFilesForJob reads the job's files.
    Arguments()
        .known(!request.list<QMFileInfo>(failed, getQMFileInfoForFileID, fileID).empty(), fileID, "file")
        .check();
    request.call(failed, giveFileToJobContents, jobID, fileID, sequence);
    response.id = sequence;
  });
}

int qmt__getFileRequestsForJob(soap* context, const char* hmac, int jobID, qmt__JobRequestResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(jobID, "job");
    request.authorize(hmac, {QMPrivilege::ActionLogs, QMPrivilege::JobData});
    loadJob(request, jobID, Access::Read, "Server Build");
    const auto asked = request.list<QMJobRequest>(
        text::cat(": Failed to get file requests for Server Build (id = ", jobID, ")."), getFileRequestsForJob, jobID);
    request.fill(response.requests, asked, toSoapJobRequest);
  });
}
