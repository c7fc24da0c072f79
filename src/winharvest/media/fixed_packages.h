// Packages of files that no INF file of the medium names, and the package of an update.
#pragma once

#include "winharvest/media/package.h"

/// The loaders, the text-mode setup files and a few strays, for the medium's architecture.
void ProcessCustomFiles(const Medium& medium);

/// Expands the files of a network boot into the package directory.
void ExtractAdditionalCustomFiles(const Medium& medium);

/// Packages those files, and starts the package list anew with that one package.
void BuildBootPackage(const Medium& medium);

void BuildDotnetPackage(const Medium& medium);

/// Packages the hot fix in the medium's "update" directory, under the name of its catalog.
void CreatePackageForUpdateFile(const Medium& medium);
