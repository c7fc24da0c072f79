/*
 * Builds and runs the SQL that lists, reads, inserts and updates rows of `dentries`. The listings
 * share one path: selectFiles puts a condition behind the common columns and joins, and
 * readqmfilerows turns the rows into records and appends them. Columns, placeholders and bound
 * values are matched by position alone, so a change to one list has to be made in its partners
 * too. The public functions that query do so inside reportingErrors, which is how a thrown
 * exception becomes a return value and a message.
 */
#include "libqmrepo/files/dentries.h"

#include <sys/stat.h>

#include "common/text.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/sqlite/query.h"

namespace {

// Twenty placeholders, then five literal zeros. The first twenty columns stand in the same order
// as in kUpdateDentry, because newOrUpdateDentry binds one argument list to either statement.
constexpr std::string_view kInsertDentry = R"(
  INSERT INTO dentries(DirId, FileName, pathname, FileSize, CreateDate, ModifyDate, AccessDate, ChangeDate, Directory,
                       Hidden, Uid, Gid, Mode, package, distribution, family, rdev, SymlinkName, lmb, lmd,
                       ReadOnly, Archived, SystemFile, Deleted, flags)
  VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0))";

// The id is the last placeholder, so that it can be bound after the values shared with the insert.
constexpr std::string_view kUpdateDentry = R"(
  UPDATE dentries SET DirId = ?, FileName = ?, pathname = ?, FileSize = ?, CreateDate = ?, ModifyDate = ?,
                      AccessDate = ?, ChangeDate = ?, Directory = ?, Hidden = ?, Uid = ?, Gid = ?, Mode = ?,
                      package = ?, distribution = ?, family = ?, rdev = ?, SymlinkName = ?, lmb = ?, lmd = ?,
                      ReadOnly = 0, Archived = 0, SystemFile = 0, Deleted = 0, flags = 0
  WHERE FileId = ?)";

// Both ends belong to the range, so the same path given twice selects just that path. In SQLite's
// default byte order a range is not a subtree: "/a" to "/a/z" also takes in "/a-b", since "-"
// sorts before "/".
constexpr std::string_view kInRange = " WHERE family = ? AND distribution = ? AND pathname >= ? AND pathname <= ?";

// `pathCondition` must hold exactly one placeholder, since the path is bound first and the family,
// if there is one, second.
int findFiles(Repo* repo, std::string_view pathCondition, const std::string& pathname, int familyid,
              std::vector<QMFileInfo>& fileList, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto find = [&](std::string_view familyCondition, const auto&... family) {
      const auto sql = selectFiles(text::cat(pathCondition, familyCondition, " ORDER BY de.FileId"));
      return readqmfilerows(fileList, query(repo, QM_STMT_findFilesByName, sql, pathname, family...).row());
    };
    // For family -1 the argument pack is empty, so neither the condition nor a value for it is
    // added and the two stay in step.
    return familyid == -1 ? find("") : find(" AND de.family = ?", familyid);
  });
}

// An empty optional is bound as NULL, which setFileOwner's coalesce() replaces with the stored
// value. 0 is root's id and passes as a real value.
std::optional<int> unlessNegative(int id) { return id < 0 ? std::nullopt : std::optional(id); }

}  // namespace

// The condition is joined with AND and gets no parentheses, so an OR at its top level would slip
// past the joins. It comes last and may therefore end in ORDER BY.
std::string selectFiles(std::string_view condition) {
  return text::cat(dentryfilefields, "WHERE ", dentryfilejoins, " AND ", condition);
}

QMFileInfo readFileRow(Stmt& row) {
  QMFileInfo file;
  // The targets follow the column order of `dentryfilefields`. `flags`, `lmb` and `lmd` are not
  // selected and keep their defaults.
  row.collectInto(file.pathname, file.fileID, file.parentID, file.familyName, file.familyVersion,
                  file.familyArchitecture, file.distributionName, file.packageName, file.packageVersion,
                  file.packageRelease, file.packageArchitecture, file.userID, file.groupID, file.size, file.familyID,
                  file.packageID, file.symlinkName, file.distributionID, file.isDirectory);
  return file;
}

QMFileInfo readFlatFileRow(Stmt& row) {
  QMFileInfo file = readFileRow(row);
  file.parentID = -1;
  file.isDirectory = false;
  return file;
}

// Reads the statement to its end and leaves records already in the list alone. The constant 0
// serves as the callers' success result.
int readqmfilerows(std::vector<QMFileInfo>& fileout, Stmt& stmt) {
  while (stmt.fetchRow()) {
    QMFileInfo file = readFileRow(stmt);
    if (file.pathname != QMFileInfo::sourceMediaPath) fileout.push_back(std::move(file));
  }
  return 0;
}

int getQMFileInfoForFileID(Repo* repo, int fileid, std::vector<QMFileInfo>& fileout, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // An invalid id is an error, whereas a valid one without a row gives success and appends
    // nothing.
    if (!libqmrepoValidRecordId(fileid)) throw QMInvalidKeyException("file ID is invalid.");
    return readqmfilerows(fileout,
                          query(repo, QM_STMT_getQMFileInfoForFIleID, selectFiles("de.FileId = ?"), fileid).row());
  });
}

int getFilesForDirectory(Repo* repo, int familyid, int dirid, unsigned int maxFiles, std::vector<QMFileInfo>& fileList,
                         std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // The "+" keeps SQLite from reading the whole family in path order, which it prefers to sorting a few rows.
    auto sql = selectFiles("de.dirid = ? AND +de.family = ? ORDER BY de.pathname, de.FileId");
    // The limit has to follow ORDER BY, so that it keeps the first paths. It counts rows before
    // readqmfilerows leaves out the source media entry, so the list may come out shorter than
    // `maxFiles`.
    if (maxFiles != 0) sql += Stmt::limitRowsSyntax(maxFiles);
    return readqmfilerows(fileList, query(repo, QM_STMT_getFilesForDirectory, sql, dirid, familyid).row());
  });
}

int findFilesByName(Repo* repo, const std::string& pathname, int familyid, std::vector<QMFileInfo>& fileList,
                    std::string& errmsg) {
  // With "=" an underscore in a name matches only itself, while LIKE takes it for any one
  // character. Only a "%" switches to LIKE.
  if (pathname.find('%') == std::string::npos) return findFilesByExactName(repo, pathname, familyid, fileList, errmsg);
  return findFiles(repo, "de.pathname LIKE ?", pathname, familyid, fileList, errmsg);
}

int findFilesByExactName(Repo* repo, const std::string& pathname, int familyid, std::vector<QMFileInfo>& fileList,
                         std::string& errmsg) {
  return findFiles(repo, "de.pathname = ?", pathname, familyid, fileList, errmsg);
}

int findFilesBelow(Repo* repo, const std::string& directory, int familyid, std::vector<QMFileInfo>& fileList,
                   std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // The character after "/" is "0" in ASCII. "/usr" thus gives the range from "/usr/" up to but
    // without "/usr0", which holds "/usr/lib/x" but neither "/usr" nor "/usr-local". The directory
    // must come without a trailing slash, or "/usr/bin" would fall outside the range.
    constexpr char kAfterSlash = '/' + 1;
    const auto sql = selectFiles("de.family = ? AND de.pathname >= ? AND de.pathname < ? ORDER BY de.FileId");
    return readqmfilerows(fileList, query(repo, sql, familyid, directory + '/', directory + kAfterSlash).row());
  });
}

int getFileStats(Repo* repo, int fileid, std::vector<QMBFile>& fiout, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    QMBFile file{.fileID = fileid};
    if (query(repo, QM_STMT_getFileStats,
              "SELECT Uid, Gid, Mode, rdev, FileSize, ModifyDate, CreateDate FROM dentries WHERE FileId = ?", fileid)
            .into(file.uid, file.gid, file.mode, file.rdev, file.size, file.mtime, file.ctime)) {
      fiout.push_back(file);
    }
    return 0;
  });
}

int getPathOfFileID(Repo* repo, int fileid, std::string& pathname, std::string& symlinkname, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const int found =
        query(repo, QM_STMT_getPathOfFileID, "SELECT pathname, symlinkname FROM dentries WHERE FileId = ?", fileid)
            .into(pathname, symlinkname);
    traceSummary("getPathOfFileID(%p, %d, \"%s\",  \"%s\" ) returned %d\n", static_cast<void*>(repo), fileid,
                 pathname.c_str(), symlinkname.c_str(), found);
    return found;
  });
}

int getFileIDofPath(Repo* repo, int family, const std::string& path, int package, std::vector<int>& fileIDs,
                    std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (package < 0) throw QMInvalidKeyException("Illegal value for package ID.");
    // The bound package is compared with 0 and with the row's own package: 0 accepts every row, 7
    // only those of package 7.
    query(repo,
          "SELECT FileId FROM dentries WHERE pathname = ? AND family = ? AND ? IN (0, package) ORDER BY FileId DESC",
          path, family, package)
        .appendTo(fileIDs);
    return 0;
  });
}

int newOrUpdateDentry(Repo* repo, const QMFileInfo& fi, const QMBFile& fb, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const std::int64_t now = secondsNow();
    // File times are kept in milliseconds but `lmd` in seconds, hence the factor here and the
    // plain `now` in the statement.
    const auto orNow = [&](std::int64_t milliseconds) { return milliseconds != 0 ? milliseconds : now * 1000; };
    const std::int64_t mtime = orNow(fb.mtime);
    const std::string name = safe_basename(fi.pathname);
    const auto write = [&](std::string_view sql, const auto&... key) {
      // The modification time also fills the access and change dates. The size is `fb.size` as
      // given, not the length of `fb.contents`.
      return query(repo, QM_STMT_newOrUpdateDentry, sql, fi.parentID, name, fi.pathname, fb.size, orNow(fb.ctime),
                   mtime, mtime, mtime, S_ISDIR(fb.mode), name.starts_with('.'), fi.userID, fi.groupID, fb.mode,
                   fi.packageID, fi.distributionID, fi.familyID, fb.rdev, fi.symlinkName, fi.lmb, now, key...);
    };

    if (libqmrepoValidRecordId(fi.fileID)) {
      write(kUpdateDentry, fi.fileID).execute();
      return fi.fileID;
    }
    const int id = write(kInsertDentry).insert();
    if (!libqmrepoValidRecordId(id)) throw QMInvalidKeyException("Unable to get new dentry id , dentry not created");
    return id;
  });
}

int setFileMode(Repo* repo, int mode, const std::string& pathname, const std::string& pathbind, int familyId,
                int distId, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    // The type bits come from the row and the rest from the argument: a stored 0100644 with mode
    // 0755 becomes 0100755. Type bits in the argument are dropped, so this can't turn a file into
    // a directory.
    query(repo, text::cat("UPDATE dentries SET mode = (mode & ?) | ?, lmd = ?", kInRange), S_IFMT, mode & ~S_IFMT,
          secondsNow(), familyId, distId, pathname, pathbind)
        .execute();
    return 0;
  });
}

int setFileOwner(Repo* repo, int uid, int gid, const std::string& pathname, const std::string& pathbind, int familyId,
                 int distId, std::string& errmsg) {
  if (uid < 0 && gid < 0) return -1;
  return reportingErrors(errmsg, [&] {
    // With uid -1 and gid 100, the first coalesce() gets NULL and keeps the owner, while the
    // second sets the group to 100.
    query(repo, text::cat("UPDATE dentries SET uid = coalesce(?, uid), gid = coalesce(?, gid), lmd = ?", kInRange),
          unlessNegative(uid), unlessNegative(gid), secondsNow(), familyId, distId, pathname, pathbind)
        .execute();
    return 0;
  });
}
