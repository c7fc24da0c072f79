// All the shared objects that one object needs, directly or through others.
//
// Fill the context's `fo_dso_dirs` with readDsoDirsConfig, call generate_dsos_list and then dsoClosure, and read
// `fo_identified`. A needed name is looked for in the configured directories first, then in those that the objects
// name themselves.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "drivers/objects/object_context.h"

/// Appends the search directories of a file, one a line, that lies below the prefix.
SodepsStatus readDsoDirsConfig(const std::string& prefix, const std::string& path,
                               std::vector<std::string>& directories);

/// The object's own needs. Without `fo_config_path` there is no search, and all of them stay unresolved.
SodepsStatus generate_dsos_list(ObjectContext& context);

/// The needs of all that has been identified. Dentries in `examined` are passed over and the others join it, so
/// closures with the same search directories can share the work.
SodepsStatus dsoClosure(ObjectContext& context, std::set<int>& examined);
