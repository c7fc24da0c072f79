// How much memory SQLite takes for its page cache. The choice is a program's, since it holds for the whole process.
#pragma once

#include <cstdint>

/// From this size on, pages are reused instead of added. Nothing fails for needing more.
void limitDatabaseMemory(std::int64_t bytes);
