// The archive of a package, and the search for its files on the medium.
#pragma once

#include "winharvest/media/package.h"

/// Files that are found only in compressed form are expanded into the package directory on the way. A failure to
/// write is reported and thrown.
void EmitPackageTarFile(const Medium& medium, const Package& package, const std::string& archivePath);

/// A file of the directory under its plain or its compressed name. If there is an extraction directory, a compressed
/// file is expanded there and that copy is the answer.
std::optional<std::string> FCheckPathWithUnderscore(std::string_view directory, std::string_view name,
                                                    std::string_view extractionDirectory = {});
