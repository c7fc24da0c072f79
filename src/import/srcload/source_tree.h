// A family's installation media: the listed entries of a directory, stored below /DizedaredSource.
#pragma once

#include <string>

#include "toolkit/tree_store.h"

/// The file list has one path a line, each beginning with the import directory, and directories before their contents.
/// Stops at the first entry that cannot be stored.
void storeSourceTree(TreeStore& store, const std::string& importDir, const std::string& fileList);
