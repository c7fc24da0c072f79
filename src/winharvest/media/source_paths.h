// The installation sources of optional components and services.
//
// Setup installs these on the booted system, so an image carries their files a second time, where setup looks for
// its medium.
#pragma once

#include "winharvest/media/package.h"

inline constexpr std::string_view kSourcesDirectory = "/sysprep/i386";

/// The package "src_" + name, with the sources of an INF file's files and the INF file itself.
Package sourcePathsPackage(const Medium& medium, const std::string& infName, const FilePaths& files);

/// Prints `/target|source` for the files of every INF file in the directory.
void ProcessOcInfEntries(const std::string& directory, const Architecture& architecture);
