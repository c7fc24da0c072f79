// Reading a part of a large value. A query would copy all of it out of the database first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Repo;
struct sqlite3;
struct sqlite3_blob;

/// One column of one row. It throws QMRepoException.
class BlobReader {
 public:
  BlobReader(Repo* repo, const char* table, const char* column, std::int64_t row);

  int size() const;
  /// Appends up to `length` bytes, from `offset` on.
  void appendRange(int offset, int length, std::string& bytes) const;

 private:
  void check(int result) const;

  sqlite3* connection_;
  const char* table_;
  std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob_;
};
