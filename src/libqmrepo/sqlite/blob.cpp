#include "libqmrepo/sqlite/blob.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/repo.h"

void appendBlobRange(Repo* repo, const char* table, const char* column, std::int64_t row, int offset, int length,
                     std::string& bytes) {
  sqlite3* connection = repo->getRepoData()->repo_;
  const auto check = [&](int result) {
    if (result != SQLITE_OK)
      throw QMRepoException(text::cat("Cannot read from ", table, ": ", sqlite3_errmsg(connection)));
  };
  sqlite3_blob* opened = nullptr;
  check(sqlite3_blob_open(connection, "main", table, column, row, /*flags=*/0, &opened));
  const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(opened, sqlite3_blob_close);

  length = std::min(length, sqlite3_blob_bytes(blob.get()) - offset);
  if (length <= 0) return;
  const std::size_t start = bytes.size();
  bytes.resize(start + length);
  check(sqlite3_blob_read(blob.get(), &bytes[start], length, offset));
}
