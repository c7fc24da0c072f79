// The table `inodes`: the bytes of a dentry, cut into fragments so that no statement carries a whole large file.
//
// Fragments are numbered from 1, and all but the last hold getInodeChunksize() bytes. An empty file has one fragment
// of length 0. The fragment of a link has the length of its target and no bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/files/file_records.h"

class Repo;

/// Stored contents are smaller than this.
inline constexpr std::int64_t kContentsSizeLimit = 2147483647;

/// One fragment.
struct QMInode {
  int id = -1;
  int FileId = -1;
  int StreamId = -1;
  int FragNo = 1;
  int FragLen = 0;
  std::string Data = {};
  int JarFile = 0;
  int JarId = -1;
  std::string lmb = {};
  std::int64_t lmd = 0;
};

/// Stores the first `fb.size` bytes of `fb.contents` for a dentry that has none yet: all fragments, or none.
int setFileContents(Repo* repo, int dentry, const QMBFile& fb, int issymlink, const std::string& user,
                    std::string& errmsg);

/// The same for a dentry that may have contents. Fragments that are no longer needed stay, with length 0.
int updateFileContents(Repo* repo, int dentry, const QMBFile& fb, int issymlink, const std::string& user,
                       std::string& errmsg);

/// Adds one fragment, for callers that stream a file in. A time of 0 stands for now.
int setFileContentFragment(Repo* repo, int dentry, std::size_t size, const void* contents, int fragno, int issymlink,
                           const std::string& user, std::time_t t, std::string& errmsg);

int updateFileContentFragment(Repo* repo, const QMInode& ino, std::string& errmsg);

int getInodesForDentry(Repo* repo, int dentry, bool nodata, std::vector<QMInode>& inoVec, std::string& errmsg);

/// Gives a dentry that has no contents yet those of another, within the database. Throws QMRepoException.
void copyFragments(Repo* repo, int fromDentry, int toDentry);

/// Streams a file out: calls `visit` with the bytes of each fragment after the first `skip`, until it returns false.
/// Throws QMRepoException.
void forEachFragment(Repo* repo, int fileid, const std::function<bool(std::string_view)>& visit,
                     unsigned long skip = 0);

/// Appends the dentry's attributes with its contents; nothing if there is no such dentry.
int getFileWithInfo(Repo* repo, int fileid, std::vector<QMBFile>& fsb, std::string& msg);

/// The same with at most `maxlen` leading bytes.
int getFileWithInfoLimitSize(Repo* repo, int fileid, long maxlen, std::vector<QMBFile>& fsb, std::string& msg);

/// The same from the fragment after `frag_offset`, which is advanced by every fragment that was begun.
int getFileWithInfoOffsetLimitSize(Repo* repo, int fileid, long maxlen, unsigned long& frag_offset,
                                   std::vector<QMBFile>& fsb, std::string& msg);

/// Stores a text as the file "/@Dizedared@/ID1:ID2:ID3", which belongs to no family. Returns its id, or -1.
int writeNewQMNamedDentry(Repo* repo, int uid, int gid, int mode, int id1, int id2, int id3,
                          std::string_view valuestring);
