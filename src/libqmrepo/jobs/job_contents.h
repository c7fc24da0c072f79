// The table `job_contents`: the files that a job's image will hold, each with the number of the addition that brought
// it in. Callers number their additions upwards from getLastSequenceNumberForJob.
//
// A file that is added twice has two rows, and a removal takes out both, whoever added them. Each addition or removal
// is one statement, however many files it concerns, and none checks that the job or the files exist.
//
// A build's fill adds to what the job holds, so a job built again would hold each file twice. Each build therefore
// takes out, before it fills the job, every row that an earlier fill added, whether its build ended well or not, and
// keeps every row that a client gave through the service, whenever it gave it: before a build, while one ran, or after.
// Which of the two a row is, is noted as it is written (`given`), since a client may give a file while a fill writes.
// A given row stays until a recipe's removal instruction takes out its file, as it takes out any other row of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libqmrepo/files/file_records.h"

class Repo;

enum QMOrderByField : int { QM_ORDER_FILEID, QM_ORDER_SEQUENCE };

/// A row of `job_requests`, which is filled from outside: a request for a single file of a job.
struct QMJobRequest {
  int id = -1;
  int jobid = -1;
  int fileid = -1;
  std::int64_t when = 0;
  std::string type = {};
};

/// The highest sequence number that a job may hold when a fill starts, which numbers its additions one by one up from
/// it. A fill makes an addition for each instruction of its recipe and for each file that it finds the image to need,
/// so the more than a thousand million numbers above this one are more than a fill can use up: a repository holds far
/// fewer files. A client gives a file at no higher number, so that no given row takes that room from a later build.
inline constexpr int kHighestStartingSequence = 1'000'000'000;

/// The number of the addition after `last`. Throws QMRangeException if the range has none left.
int sequenceAfter(int jobid, int last);

int addFileToJobContents(Repo* repo, int jobid, int fileid, int sequence, std::string& errmsg);
/// The file as a client gives it to the job, rather than a fill: its row stays through every build, until a removal
/// instruction of the recipe takes out the file.
int giveFileToJobContents(Repo* repo, int jobid, int fileid, int sequence, std::string& errmsg);
/// The directory's direct entries: neither the directory itself nor what lies in its subdirectories.
int addDirectoryToJobContents(Repo* repo, int jobid, int dirid, int sequence, std::string& errmsg);
int addPackageToJobContents(Repo* repo, int jobid, int pkgid, int sequence, std::string& errmsg);
/// The family's files whose attribute "qm.filetype" has this value.
int addFiletypeToJobContents(Repo* repo, int jobid, int familyid, const std::string& filetype, int sequence,
                             std::string& errmsg);

int removeFileFromJobContents(Repo* repo, int jobid, int fileid, std::string& errmsg);
int removeDirectoryFromJobContents(Repo* repo, int jobid, int dirid, std::string& errmsg);
int removePackageFromJobContents(Repo* repo, int jobid, int packageid, std::string& errmsg);
/// The files of this type, of whatever family.
int removeFiletypeFromJobContents(Repo* repo, int jobid, const std::string& filetype, std::string& errmsg);
/// The files of the packages whose attribute "qm.packagegroup" has this value.
int removePackageGroupFromJobContents(Repo* repo, int jobid, const std::string& groupname, std::string& errmsg);

/// Makes way for another build of the job, whose fill adds to what the job holds: takes out the rows that earlier fills
/// added, finished or not, and keeps those that clients gave it. All or nothing.
int removeBuildsFromJobContents(Repo* repo, int jobid, std::string& errmsg);

/// One entry for each row of a file that getQMFileInfoForFileID finds, read with the same joins: a row of any other
/// dentry is not listed. Files of one addition come in the order in which they were added.
int getFilesForJob(Repo* repo, int jobid, std::vector<QMFileInfo>& fileList, std::string& errmsg,
                   QMOrderByField order = QM_ORDER_FILEID);

/// Appends the highest sequence number; nothing for a job without contents.
int getLastSequenceNumberForJob(Repo* repo, int jobid, std::vector<int>& sequenceList, std::string& errmsg);

int getFileRequestsForJob(Repo* repo, int jobid, std::vector<QMJobRequest>& requestVec, std::string& errmsg);
