// Server roles from package groups: a role depends on the roles of the groups that it includes, and on its packages.
//
// A package that is wanted only beside another becomes a conditional link between the two, on which the role depends.
// The repository never takes a conditional link for a repeat, so each run stores these anew.
#pragma once

#include <Poco/Logger.h>

#include "import/pkgroleload/package_groups.h"
#include "import/pkgroleload/package_map.h"
#include "import/roles/family_writer.h"

/// A role or link that is refused is logged and passed over. Throws QMRepoException if the roles cannot be listed.
void importServerRoles(const PackageGroups& groups, const ImportPackages& packages, FamilyWriter& writer,
                       Poco::Logger& logger);
