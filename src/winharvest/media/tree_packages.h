// Packages of whole trees: the contents of a cabinet, or a directory of the medium. An absent tree gives no package.
#pragma once

#include "winharvest/media/package.h"

/// Expands the cabinet below `prefix` in the package directory, and packages it for that same place. Returns its files.
FilePaths ProcessCabPackage(const Medium& medium, const std::string& cabinet, std::string_view prefix,
                            std::string baseName);

/// The second disc's components, for setup to find below /sysprep/i386.
void ProcessCmpnentsR2(const Medium& medium);

inline constexpr std::string_view kComponentsDirectory = "cmpnents/r2";
