// Rewrites INF files so that setup finds their files in a tree that is laid out like the installed system.
//
// Every destination directory becomes a source disk. Files that are renamed on copying already have their new names
// in such a tree; a sed script for each INF file mends that, and qmsed.sh, which is left to the administrator, runs
// them.
#pragma once

#include <string>

#include "winharvest/base/architecture.h"

/// One file into `output`, or every INF file of a directory in place.
void TransformSourcePathsForInfFileOrDir(const std::string& path, const std::string& output,
                                         const Architecture& architecture);
