// Reading a part of a large value. A query would copy all of it out of the database first.
#pragma once

#include <cstdint>
#include <string>

class Repo;

/// Appends up to `length` bytes of a row's column, from `offset` on. Throws QMRepoException.
void appendBlobRange(Repo* repo, const char* table, const char* column, std::int64_t row, int offset, int length,
                     std::string& bytes);
