/*
 * Hands each setting straight to SQLite; the mapped size serves as default and upper bound.
 */
#include "libqmrepo/sqlite/memory_limit.h"

#include <sqlite3.h>

void limitDatabaseMemory(std::int64_t bytes) { sqlite3_soft_heap_limit64(bytes); }

void mapDatabaseFile(std::int64_t bytes) {
  sqlite3_config(SQLITE_CONFIG_MMAP_SIZE, static_cast<sqlite3_int64>(bytes), static_cast<sqlite3_int64>(bytes));
}
