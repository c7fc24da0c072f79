#include "libqmrepo/files/content_range.h"

#include <algorithm>

#include "libqmrepo/sqlite/blob.h"
#include "libqmrepo/sqlite/query.h"

namespace {

constexpr std::int64_t kChunk = getInodeChunksize();

auto fragmentsAfter(Repo* repo, int fileid, std::int64_t skipped) {
  return query(repo, QM_STMT_getInodesForDentry,
               "SELECT id FROM inodes WHERE FileId = ? AND FragNo > ? ORDER BY FragNo", fileid, skipped);
}

BlobReader openFragment(Repo* repo, Stmt& row) { return {repo, "inodes", "Data", row.collect<std::int64_t>()}; }

}  // namespace

std::string readContentRange(Repo* repo, int fileid, std::int64_t offset, std::int64_t length) {
  auto fragments = fragmentsAfter(repo, fileid, offset / kChunk);
  std::string bytes;
  for (int skip = static_cast<int>(offset % kChunk); std::ssize(bytes) < length && fragments.next(); skip = 0) {
    const int wanted = static_cast<int>(std::min(length - std::ssize(bytes), kChunk));
    openFragment(repo, fragments.row()).appendRange(skip, wanted, bytes);
  }
  return bytes;
}

void forEachContentRange(Repo* repo, int fileid, const std::function<void(std::string_view)>& visit) {
  constexpr int kRange = 32 << 10;
  std::string bytes;
  for (auto fragments = fragmentsAfter(repo, fileid, 0); fragments.next();) {
    const BlobReader fragment = openFragment(repo, fragments.row());
    for (int offset = 0; offset < fragment.size(); offset += kRange) {
      bytes.clear();
      fragment.appendRange(offset, kRange, bytes);
      visit(bytes);
    }
  }
}
