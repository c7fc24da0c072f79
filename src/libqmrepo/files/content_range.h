// A range of a stored file, at the cost of the range and not of the file: for readers of headers and tables.
#pragma once

#include <cstdint>
#include <string>

class Repo;

/// The bytes from `offset` on; fewer than `length` if the stored contents end before. Throws QMRepoException.
std::string readContentRange(Repo* repo, int fileid, std::int64_t offset, std::int64_t length);
