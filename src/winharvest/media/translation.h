// The heart of a translation: a package for every INF file of a medium, and for what belongs to none of them.
#pragma once

#include "winharvest/media/package.h"

/// Copies or expands the INF files of a directory into the package directory.
void TransferInfFiles(const std::string& source, const std::string& packageDirectory);

/// Packages the INF files that are in the package directory and then the rest of the medium, starting the package
/// list anew. Also writes shortcuts.xml and the lists of registry paths.
void RetrieveInfSetupPaths(const Medium& medium, bool liveImport);
