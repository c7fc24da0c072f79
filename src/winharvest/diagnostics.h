// Aids for someone who is tracking down a fault in a harvest. No job of the harvester calls them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "winharvest/inf/import_inf_file.h"

/// Whether the archive can be read to its end, and every entry has a name and a content.
bool TestTarFile(const std::string& archivePath);
/// The same for all archives of a package directory.
bool TestGeneratedTarFiles(const std::string& directory);

/// These print to standard output.
void DumpMapList(const CopiedFiles& map);
void DumpInfSequenceList(const std::vector<std::string>& names);
void DumpTimeStrings(std::string_view name, std::time_t created, std::time_t accessed, std::time_t written);
