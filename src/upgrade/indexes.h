// The indexes of a new repository, which an upgraded one must have as well: a repository from an older release, or
// from another maker, may have none of them, and then every listing and lookup reads whole tables.
#pragma once

#include <string_view>
#include <vector>

class Repo;

/// An index as schema.sql declares it. The build takes the list from the schema itself.
struct SchemaIndex {
  std::string_view name;
  std::string_view sql;
};

/// The indexes of the schema, in the order in which it declares them.
const std::vector<SchemaIndex>& schemaIndexes();

/// Creates each index of the schema that the repository lacks. One that it has under the same name stays as it is.
/// Each is committed as it is made, so a run that is stopped keeps those it has made.
void addMissingIndexes(Repo* repo);
