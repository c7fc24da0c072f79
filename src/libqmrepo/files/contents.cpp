#include "libqmrepo/files/contents.h"

#include <algorithm>
#include <cstdio>

#include "common/text.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

constexpr std::size_t kChunk = getInodeChunksize();

/// Runs the write of one fragment, between its checks and traces.
void writeFragment(const char* operation, int fragno, std::size_t size, const auto& write) {
  if (size > kChunk) throw QMRangeException(text::cat("A fragment of ", size, " bytes is too long."));
  traceDetail("libqmrepo: %s: fragment = %u, size = %zu bytes\n", operation, fragno, size);
  write();
  traceDetail("libqmrepo: %s: executed SQL\n", operation);
}

std::int64_t orNow(std::int64_t seconds) { return seconds != 0 ? seconds : secondsNow(); }

/// The bytes of a file that is being stored, handed out a fragment at a time.
class Cutter {
 public:
  Cutter(const QMBFile& file, bool isLink) : bytes_(file.contents), remaining_(file.size) {
    if (file.size < 0 || file.size >= kContentsSizeLimit) {
      throw QMRangeException(text::cat("Contents of ", file.size, " bytes cannot be stored."));
    }
    if (!isLink && file.contentsize() < file.size) {
      throw QMIncompleteException(text::cat("Only ", file.contentsize(), " of ", file.size, " bytes were supplied."));
    }
  }

  struct Piece {
    int number;
    std::size_t length;
    std::string_view bytes;
  };

  /// Even an empty file has one fragment.
  bool hasMore() const { return remaining_ > 0 || count_ == 0; }
  std::size_t remaining() const { return remaining_; }

  Piece next() {
    const std::size_t length = std::min(remaining_, kChunk);
    const std::string_view bytes = bytes_.substr(0, length);
    bytes_.remove_prefix(bytes.size());
    remaining_ -= length;
    return {++count_, length, bytes};
  }

 private:
  std::string_view bytes_;
  std::size_t remaining_;
  int count_ = 0;
};

int updateOrAddFileContents(Repo* repo, int dentry, const QMBFile& fb, int issymlink, const std::string& user,
                            bool alladd, std::string& errmsg) {
  const char* const operation = __func__;
  return reportingErrors(errmsg, [&] {
    traceDetail("libqmrepo: %s: size = %ld bytes\n", operation, fb.size);
    Cutter cutter(fb, issymlink);
    const std::int64_t now = secondsNow();
    Transaction transaction(repo);

    std::vector<QMInode> existing;
    if (!alladd && getInodesForDentry(repo, dentry, true, existing, errmsg) < 0) {
      traceDetail("libqmrepo: %s: getInodesForDentry failed on dentry %d %s\n", operation, dentry, errmsg.c_str());
      return -1;
    }
    for (QMInode fragment : existing) {
      const auto piece = cutter.next();
      if (fragment.FragNo != piece.number) {
        traceDetail("libqmrepo: %s: update inode doing fragno renumbering:  %d became %d, dentry %d\n", operation,
                    fragment.FragNo, piece.number, dentry);
      }
      fragment.FragNo = piece.number;
      fragment.FragLen = static_cast<int>(piece.length);
      fragment.Data = piece.bytes;
      fragment.lmb = user;
      fragment.lmd = now;
      orThrow(updateFileContentFragment(repo, fragment, errmsg), errmsg);
    }
    while (cutter.hasMore()) {
      const std::size_t remaining = cutter.remaining();
      const auto [number, length, bytes] = cutter.next();
      traceDetail("libqmrepo: %s: fragment = %u, buffer = %p, current size = %zu, current length = %zu\n", operation,
                  number, static_cast<const void*>(bytes.data()), remaining, length);
      orThrow(setFileContentFragment(repo, dentry, length, bytes.data(), number, issymlink, user, now, errmsg), errmsg);
    }
    transaction.commit();
    return 0;
  });
}

}  // namespace

int setFileContents(Repo* repo, int dentry, const QMBFile& fb, int issymlink, const std::string& user,
                    std::string& errmsg) {
  return updateOrAddFileContents(repo, dentry, fb, issymlink, user, true, errmsg);
}

int updateFileContents(Repo* repo, int dentry, const QMBFile& fb, int issymlink, const std::string& user,
                       std::string& errmsg) {
  return updateOrAddFileContents(repo, dentry, fb, issymlink, user, false, errmsg);
}

int setFileContentFragment(Repo* repo, int dentry, std::size_t size, const void* contents, int fragno, int issymlink,
                           const std::string& user, std::time_t t, std::string& errmsg) {
  constexpr std::string_view kInsert = R"(
    INSERT INTO inodes(FileId, StreamId, FragNo, FragLen, Data, JarFile, JarId, lmb, lmd)
    VALUES(?, 0, ?, ?, ?, 0, 0, ?, ?))";
  return reportingErrors(errmsg, [&] {
    if (!libqmrepoValidRecordId(dentry)) throw QMInvalidKeyException("Invalid dentry id for inode creation.");
    const Blob data{{static_cast<const char*>(contents), issymlink ? 0 : size}};
    writeFragment("setFileContentFragment", fragno, size, [&] {
      traceDetail("libqmrepo: setFileContentFragment: binding %s\n", issymlink ? "an empty blob" : "the contents");
      query(repo, QM_STMT_setFileContentFragment, kInsert, dentry, fragno, size, data, user, orNow(t)).execute();
    });
    return 0;
  });
}

int updateFileContentFragment(Repo* repo, const QMInode& ino, std::string& errmsg) {
  constexpr std::string_view kUpdate = R"(
    UPDATE inodes SET FileId = ?, StreamId = ?, FragNo = ?, FragLen = ?, Data = ?, JarFile = ?, JarId = ?, lmb = ?,
                      lmd = ?
    WHERE id = ?)";
  return reportingErrors(errmsg, [&] {
    if (!libqmrepoValidRecordId(ino.FileId)) {
      throw QMInvalidKeyException(text::cat("Invalid dentry id for inode update: ", ino.FileId, ' '));
    }
    const Blob data{std::string_view(ino.Data).substr(0, ino.FragLen)};
    writeFragment("updateFileContentFragment", ino.FragNo, ino.FragLen, [&] {
      query(repo, QM_STMT_updateFileContentFragment, kUpdate, ino.FileId, ino.StreamId, ino.FragNo, ino.FragLen, data,
            ino.JarFile, ino.JarId, ino.lmb, orNow(ino.lmd), ino.id)
          .execute();
    });
    return 0;
  });
}

int getInodesForDentry(Repo* repo, int dentry, bool nodata, std::vector<QMInode>& inoVec, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto sql = text::cat("SELECT id, FileId, StreamId, FragNo, FragLen, JarFile, JarId, lmb, lmd, ",
                               nodata ? "NULL" : "Data", " FROM inodes WHERE FileId = ? ORDER BY FragNo");
    query(repo, QM_STMT_getInodesForDentry, sql, dentry).appendTo(inoVec, [](Stmt& row) {
      QMInode ino;
      row.collectInto(ino.id, ino.FileId, ino.StreamId, ino.FragNo, ino.FragLen, ino.JarFile, ino.JarId, ino.lmb,
                      ino.lmd);
      ino.Data = row.collectBytes().substr(0, ino.FragLen);
      return ino;
    });
    traceSummary("getInodesForDentry(%p, %d, returned %zu inodes ) returned %d\n", static_cast<void*>(repo), dentry,
                 inoVec.size(), 0);
    return 0;
  });
}

void copyFragments(Repo* repo, int fromDentry, int toDentry) {
  constexpr std::string_view kCopy = R"(
    INSERT INTO inodes(FileId, StreamId, FragNo, FragLen, JarFile, JarId, lmb, lmd, Data)
    SELECT ?, StreamId, FragNo, FragLen, JarFile, JarId, lmb, lmd, Data FROM inodes WHERE FileId = ? ORDER BY FragNo)";
  query(repo, kCopy, toDentry, fromDentry).execute();
}

void forEachFragment(Repo* repo, int fileid, const std::function<bool(std::string_view)>& visit, unsigned long skip) {
  auto fragments =
      query(repo, QM_STMT_getFileWithInfoHelper,
            "SELECT FragLen, Data FROM inodes WHERE FileId = ? AND FragNo > ? ORDER BY FragNo", fileid, skip);
  while (fragments.next()) {
    const auto length = fragments.row().collect<std::size_t>();
    if (!visit(fragments.row().collectBytes().substr(0, length))) return;
  }
}

int getFileWithInfo(Repo* repo, int fileid, std::vector<QMBFile>& fsb, std::string& msg) {
  return getFileWithInfoLimitSize(repo, fileid, -1, fsb, msg);
}

int getFileWithInfoLimitSize(Repo* repo, int fileid, long maxlen, std::vector<QMBFile>& fsb, std::string& msg) {
  unsigned long offset = 0;
  return getFileWithInfoOffsetLimitSize(repo, fileid, maxlen, offset, fsb, msg);
}

int getFileWithInfoOffsetLimitSize(Repo* repo, int fileid, long maxlen, unsigned long& frag_offset,
                                   std::vector<QMBFile>& fsb, std::string& msg) {
  constexpr const char* kTraceName = "getFileWithInfoHelper";
  return reportingErrors(msg, [&] {
    std::vector<QMBFile> found;
    orThrow(getFileStats(repo, fileid, found, msg), msg);
    if (found.empty()) return 0;

    QMBFile& file = found.front();
    const std::int64_t length = maxlen < 0 ? file.size : std::min<std::int64_t>(maxlen, file.size);
    traceSummary("%s: reading file content: want %ld, will return %ld ,file has %ld\n", kTraceName, maxlen, length,
                 file.size);
    if (file.size > kContentsSizeLimit)
      std::fprintf(stderr, "%s: WARNING: Large File = %ld bytes\n", kTraceName, file.size);

    const auto append = [&](std::string_view bytes) {
      ++frag_offset;
      file.contents += bytes.substr(0, length - file.contentsize());
      return file.contentsize() < length;
    };
    if (length > 0) {
      file.contents.reserve(std::min(length, kContentsSizeLimit));
      forEachFragment(repo, fileid, append, frag_offset);
    }
    fsb.push_back(std::move(file));
    return 0;
  });
}

int writeNewQMNamedDentry(Repo* repo, int uid, int gid, int mode, int id1, int id2, int id3,
                          std::string_view valuestring) {
  const std::string directory = "/@Dizedared@";
  std::string errmsg;
  return reportingErrors(errmsg, [&] {
    std::vector<int> parents;
    orThrow(getFileIDofPath(repo, -1, directory, 0, parents, errmsg), errmsg);
    const QMFileInfo info{.parentID = parents.empty() ? -1 : parents.front(),
                          .pathname = text::cat(directory, '/', id1, ':', id2, ':', id3),
                          .userID = uid,
                          .groupID = gid,
                          .lmb = "quillmor"};
    QMBFile file{.mode = static_cast<mode_t>(mode)};
    file.insertStringContent(valuestring);

    Transaction transaction(repo);
    const int id = orThrow(newOrUpdateDentry(repo, info, file, errmsg), errmsg);
    orThrow(setFileContents(repo, id, file, 0, info.lmb, errmsg), errmsg);
    transaction.commit();
    return id;
  });
}
