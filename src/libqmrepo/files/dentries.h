// The table `dentries`: one row for each path of each package.
//
// Like all free functions of the library these return -1 with `errmsg` on failure, and append to their lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/files/file_records.h"

class Repo;
class Stmt;

/// The start of every query for QMFileInfo rows. A condition on `de`, `f`, `d` and `p` follows it.
inline constexpr std::string_view dentryfilefields =
    "SELECT de.pathname, de.FileId, de.dirid, f.name, f.version, f.arch, d.name, p.name, p.version, p.release, p.arch,"
    " de.uid, de.gid, de.FileSize, f.id, p.id, de.symlinkname, de.distribution, de.directory"
    " FROM dentries de, families f, distributions d, packages p ";

/// The joins that go with `dentryfilefields`. A dentry whose family, distribution or package is missing, such as the
/// root marker "/@Dizedared@" and what lies below it, is not selected.
inline constexpr std::string_view dentryfilejoins = "de.family = f.id AND de.distribution = d.id AND de.package = p.id";

/// `dentryfilefields` with its joins and the condition.
std::string selectFiles(std::string_view condition);

/// Reads the columns of `dentryfilefields` from the current row.
QMFileInfo readFileRow(Stmt& row);

/// The same for flat listings, which report neither `parentID` nor `isDirectory`.
QMFileInfo readFlatFileRow(Stmt& row);

/// Appends all rows of such a query, except that of QMFileInfo::sourceMediaPath.
int readqmfilerows(std::vector<QMFileInfo>& fileout, Stmt& stmt);

int getQMFileInfoForFileID(Repo* repo, int fileid, std::vector<QMFileInfo>& fileout, std::string& errmsg);

/// A directory's entries by path; all of them if `maxFiles` is 0.
int getFilesForDirectory(Repo* repo, int familyid, int dirid, unsigned int maxFiles, std::vector<QMFileInfo>& fileList,
                         std::string& errmsg);

/// The dentries of a path, which is a LIKE pattern if it holds "%". Family -1 stands for all families.
int findFilesByName(Repo* repo, const std::string& pathname, int familyid, std::vector<QMFileInfo>& fileList,
                    std::string& errmsg);

/// As findFilesByName, for a path that is never a pattern.
int findFilesByExactName(Repo* repo, const std::string& pathname, int familyid, std::vector<QMFileInfo>& fileList,
                         std::string& errmsg);

/// The family's dentries at any depth below a directory's path, in id order. Unlike a pattern, this reads no others.
int findFilesBelow(Repo* repo, const std::string& directory, int familyid, std::vector<QMFileInfo>& fileList,
                   std::string& errmsg);

/// Appends the dentry's attributes without contents; nothing if there is no such dentry.
int getFileStats(Repo* repo, int fileid, std::vector<QMBFile>& fiout, std::string& errmsg);

/// Returns 1, or 0 if there is no such dentry.
int getPathOfFileID(Repo* repo, int fileid, std::string& pathname, std::string& symlinkname, std::string& errmsg);

/// The ids of a path's dentries, newest first. Package 0 stands for any package.
int getFileIDofPath(Repo* repo, int family, const std::string& path, int package, std::vector<int>& fileIDs,
                    std::string& errmsg);

/// Inserts a dentry, or updates it if `fi` has an id, and returns the id. Place, owner and link target come from
/// `fi`; mode, device, size and times (0 for now) from `fb`. The contents are stored apart.
int newOrUpdateDentry(Repo* repo, const QMFileInfo& fi, const QMBFile& fb, std::string& errmsg);

/// Sets the permission bits of the dentries whose paths lie from `pathname` to `pathbind`, both included.
int setFileMode(Repo* repo, int mode, const std::string& pathname, const std::string& pathbind, int familyId,
                int distId, std::string& errmsg);

/// Sets owner and group over such a range. A negative one stays as it is; if both are, the result is a bare -1.
int setFileOwner(Repo* repo, int uid, int gid, const std::string& pathname, const std::string& pathbind, int familyId,
                 int distId, std::string& errmsg);
