#include "libqmrepo/jobs/job_contents.h"

#include <limits>

#include "common/text.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/query.h"

namespace {

// The selections of files, each a query for their ids.
constexpr std::string_view kOneFile = "SELECT ? AS FileId";
constexpr std::string_view kFilesOfDirectory = "SELECT FileId FROM dentries WHERE DirId = ?";
constexpr std::string_view kFilesOfPackage = "SELECT FileId FROM dentries WHERE package = ?";
constexpr std::string_view kFilesOfType =
    "SELECT de.FileId FROM dentries de, dentry_attributes a"
    " WHERE a.object_id = de.FileId AND a.attr_name = 'qm.filetype' AND a.attr_value = ?";
constexpr std::string_view kFilesOfPackageGroup =
    "SELECT de.FileId FROM dentries de, package_attributes a"
    " WHERE a.object_id = de.package AND a.attr_name = 'qm.packagegroup' AND a.attr_value = ?";

/// Who adds the rows: a fill, whose rows the next build takes out, or a client, whose rows every build keeps.
enum class AddedBy { Fill, Client };

int addFiles(Repo* repo, QMLibqmStmtId id, AddedBy by, int jobid, int sequence, std::string& errmsg,
             std::string_view selection, const auto&... arguments) {
  return reportingErrors(errmsg, [&] {
    const std::string sql = text::cat(
        "INSERT INTO job_contents(jobid, dentryid, sequence, given)"
        " SELECT ?, FileId, ?, ? FROM (",
        selection, ") ORDER BY FileId");
    query(repo, id, sql, jobid, sequence, by == AddedBy::Client, arguments...).execute();
    return 0;
  });
}

int removeFiles(Repo* repo, QMLibqmStmtId id, int jobid, std::string& errmsg, std::string_view selection,
                const auto& argument) {
  return reportingErrors(errmsg, [&] {
    const std::string sql = text::cat("DELETE FROM job_contents WHERE jobid = ? AND dentryid IN (", selection, ')');
    query(repo, id, sql, jobid, argument).execute();
    return 0;
  });
}

QMJobRequest readRequest(Stmt& row) {
  QMJobRequest request;
  row.collectInto(request.id, request.jobid, request.type, request.fileid, request.when);
  return request;
}

}  // namespace

int sequenceAfter(int jobid, int last) {
  if (last == std::numeric_limits<int>::max()) {
    throw QMRangeException(text::cat("Job ", jobid, " holds the sequence number ", last, ", after which none is left"));
  }
  return last + 1;
}

int addFileToJobContents(Repo* repo, int jobid, int fileid, int sequence, std::string& errmsg) {
  return addFiles(repo, QM_STMT_addFileToJobContents, AddedBy::Fill, jobid, sequence, errmsg, kOneFile, fileid);
}

int giveFileToJobContents(Repo* repo, int jobid, int fileid, int sequence, std::string& errmsg) {
  return addFiles(repo, QM_STMT_giveFileToJobContents, AddedBy::Client, jobid, sequence, errmsg, kOneFile, fileid);
}

int addDirectoryToJobContents(Repo* repo, int jobid, int dirid, int sequence, std::string& errmsg) {
  return addFiles(repo, QM_STMT_addDirectoryToJobContents, AddedBy::Fill, jobid, sequence, errmsg, kFilesOfDirectory,
                  dirid);
}

int addPackageToJobContents(Repo* repo, int jobid, int pkgid, int sequence, std::string& errmsg) {
  return addFiles(repo, QM_STMT_addPackageToJobContents, AddedBy::Fill, jobid, sequence, errmsg, kFilesOfPackage,
                  pkgid);
}

int addFiletypeToJobContents(Repo* repo, int jobid, int familyid, const std::string& filetype, int sequence,
                             std::string& errmsg) {
  return addFiles(repo, QM_STMT_addFiletypeToJobContents, AddedBy::Fill, jobid, sequence, errmsg,
                  text::cat(kFilesOfType, " AND de.family = ?"), filetype, familyid);
}

int removeFileFromJobContents(Repo* repo, int jobid, int fileid, std::string& errmsg) {
  return removeFiles(repo, QM_STMT_removeFileFromJobContents, jobid, errmsg, kOneFile, fileid);
}

int removeDirectoryFromJobContents(Repo* repo, int jobid, int dirid, std::string& errmsg) {
  return removeFiles(repo, QM_STMT_removeDirectoryFromJobContents, jobid, errmsg, kFilesOfDirectory, dirid);
}

int removePackageFromJobContents(Repo* repo, int jobid, int packageid, std::string& errmsg) {
  return removeFiles(repo, QM_STMT_removePackageFromJobContents, jobid, errmsg, kFilesOfPackage, packageid);
}

int removeFiletypeFromJobContents(Repo* repo, int jobid, const std::string& filetype, std::string& errmsg) {
  return removeFiles(repo, QM_STMT_removeFiletypeFromJobContents, jobid, errmsg, kFilesOfType, filetype);
}

int removePackageGroupFromJobContents(Repo* repo, int jobid, const std::string& groupname, std::string& errmsg) {
  return removeFiles(repo, QM_STMT_removePackageGroupFromJobContents, jobid, errmsg, kFilesOfPackageGroup, groupname);
}

int removeBuildsFromJobContents(Repo* repo, int jobid, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repo, "DELETE FROM job_contents WHERE jobid = ? AND NOT given", jobid).execute();
    return 0;
  });
}

int getFilesForJob(Repo* repo, int jobid, std::vector<QMFileInfo>& fileList, std::string& errmsg,
                   QMOrderByField order) {
  return reportingErrors(errmsg, [&] {
    if (order != QM_ORDER_FILEID && order != QM_ORDER_SEQUENCE)
      throw QMRangeException("Bad order argument to getFilesForJob().");
    const std::string sql =
        text::cat(dentryfilefields, ", job_contents jc WHERE jc.jobid = ? AND jc.dentryid = de.FileId AND ",
                  dentryfilejoins, " ORDER BY ", order == QM_ORDER_FILEID ? "jc.dentryid" : "jc.sequence, jc.id");
    readqmfilerows(fileList, query(repo, QM_STMT_getFilesForJob, sql, jobid).row());
    return 0;
  });
}

int getLastSequenceNumberForJob(Repo* repo, int jobid, std::vector<int>& sequenceList, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repo, QM_STMT_getLastSequenceNumberForJob,
          "SELECT sequence FROM job_contents WHERE jobid = ? ORDER BY sequence DESC LIMIT 1", jobid)
        .appendTo(sequenceList);
    return 0;
  });
}

int getFileRequestsForJob(Repo* repo, int jobid, std::vector<QMJobRequest>& requestVec, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repo, QM_STMT_getFileRequestsForJob,
          "SELECT id, job, proc, dentry, requestdate FROM job_requests WHERE job = ? ORDER BY id", jobid)
        .appendTo(requestVec, readRequest);
    return 0;
  });
}
