// How SQLite holds the pages that it reads: how much memory its cache takes, and how much of the file it maps. The
// choice is a program's, since it holds for the whole process.
#pragma once

#include <cstdint>

/// From this size on, pages are reused instead of added. Nothing fails for needing more.
void limitDatabaseMemory(std::int64_t bytes);

/// Pages of the database file up to this offset are read where the file is mapped, instead of being copied into the
/// cache. Only before SQLite is first used, limitDatabaseMemory included: later calls change nothing.
void mapDatabaseFile(std::int64_t bytes);
