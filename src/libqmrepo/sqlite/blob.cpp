/*
 * Opens one value through SQLite's incremental blob interface, for reading only, and copies ranges
 * out of it. The handle is closed with the object, and failed opens and reads are thrown by
 * check().
 */
#include "libqmrepo/sqlite/blob.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/repo.h"

BlobReader::BlobReader(Repo* repo, const char* table, const char* column, std::int64_t row)
    : connection_(repo->getRepoData()->repo_), table_(table), blob_(nullptr, sqlite3_blob_close) {
  sqlite3_blob* opened = nullptr;
  check(sqlite3_blob_open(connection_, "main", table, column, row, /*flags=*/0, &opened));
  blob_.reset(opened);
}

int BlobReader::size() const { return sqlite3_blob_bytes(blob_.get()); }

void BlobReader::appendRange(int offset, int length, std::string& bytes) const {
  // Of 10 bytes, offset 8 and length 5 give 2; an offset at or past the end appends nothing.
  length = std::min(length, size() - offset);
  if (length <= 0) return;
  const std::size_t start = bytes.size();
  bytes.resize(start + length);
  check(sqlite3_blob_read(blob_.get(), &bytes[start], length, offset));
}

void BlobReader::check(int result) const {
  if (result != SQLITE_OK)
    throw QMRepoException(text::cat("Cannot read from ", table_, ": ", sqlite3_errmsg(connection_)));
}
