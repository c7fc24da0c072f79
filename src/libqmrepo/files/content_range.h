// Stored files in ranges, at the cost of the range and not of the file or its fragment: for readers of headers and
// tables, and for searches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Repo;

/// The bytes from `offset` on; fewer than `length` if the stored contents end before. Throws QMRepoException.
std::string readContentRange(Repo* repo, int fileid, std::int64_t offset, std::int64_t length);

/// Calls `visit` with the contents in order, through one small buffer. Throws QMRepoException.
void forEachContentRange(Repo* repo, int fileid, const std::function<void(std::string_view)>& visit);
