/*
 * Looks up each index of the schema by name in sqlite_schema and runs its stored statement if it
 * is absent.
 */
#include "upgrade/indexes.h"

#include "libqmrepo/sqlite/query.h"
#include "upgrade/statements.h"

namespace {

/// SQLite takes the names of indexes in any case.
bool hasIndexNamed(Repo* repo, std::string_view name) {
  return query({repo, "addMissingIndexes: "},
               "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ? COLLATE NOCASE", name)
      .any();
}

}  // namespace

const std::vector<SchemaIndex>& schemaIndexes() {
  // Filled on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<SchemaIndex> indexes{
#include "upgrade/schema_indexes.inc"
  };
  return indexes;
}

void addMissingIndexes(Repo* repo) {
  for (const auto& [name, sql] : schemaIndexes()) {
    if (!hasIndexNamed(repo, name)) applyAction(repo, sql);
  }
}
