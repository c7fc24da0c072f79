// Links between packages, from the requirements that their "qm.packagedep" attributes record.
//
// A requirement reads CAPABILITY#VERSION#RELATION, and VERSION must stand in RELATION to a provider's version:
// "perl(Carp)#1.04#<=" asks for perl 1.04 or later. A capability is a package's name, a path, or the file name of a
// shared object.
#pragma once

#include <Poco/Logger.h>

#include "import/pkgroleload/package_map.h"
#include "import/roles/family_writer.h"

/// Links each selected package to all its providers. Throws QMRepoException if attributes cannot be listed.
void importPackageDependencies(const ImportPackages& packages, FamilyWriter& writer, Poco::Logger& logger);
