#include "libqmrepo/files/content_range.h"

#include <algorithm>

#include "libqmrepo/sqlite/blob.h"
#include "libqmrepo/sqlite/query.h"

std::string readContentRange(Repo* repo, int fileid, std::int64_t offset, std::int64_t length) {
  constexpr std::int64_t kChunk = getInodeChunksize();
  auto fragments =
      query(repo, QM_STMT_getInodesForDentry, "SELECT id FROM inodes WHERE FileId = ? AND FragNo > ? ORDER BY FragNo",
            fileid, offset / kChunk);
  std::string bytes;
  for (int skip = static_cast<int>(offset % kChunk); std::ssize(bytes) < length && fragments.next(); skip = 0) {
    const int wanted = static_cast<int>(std::min(length - std::ssize(bytes), kChunk));
    appendBlobRange(repo, "inodes", "Data", fragments.row().collect<std::int64_t>(), skip, wanted, bytes);
  }
  return bytes;
}
