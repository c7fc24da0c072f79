#include "libqmrepo/sqlite/memory_limit.h"

#include <sqlite3.h>

void limitDatabaseMemory(std::int64_t bytes) { sqlite3_soft_heap_limit64(bytes); }
