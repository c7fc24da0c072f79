// Lists of paths: giving lower-case paths their true case, and comparing what was computed with what is there.
//
// A job whose input is missing does nothing; one whose reference lists are missing leaves its output empty.
#pragma once

#include <string>

#include "winharvest/base/architecture.h"

/// The files and the directories of a reference installation, in their true case.
struct ReferenceLists {
  /// Chooses the installed list for each of the two that is not named.
  Architecture architecture;
  std::string repFile;
  std::string dirsFile;
};

/// Writes the paths of the base list that the target list has too, and those that every image needs.
void IntersectFilePaths(const ReferenceLists& references, const std::string& baseList, const std::string& targetList,
                        const std::string& output);

/// Rewrites lines of `file id|path`, keeping the first line of each path.
void ProcessLCRepoFile(const ReferenceLists& references, const std::string& input, const std::string& output);

/// Whether a colon dump of a path table and a listing of a drive name the same files. Leaves three reports:
/// MatchPaths.txt, MissingPaths.txt and MissingPathsInDllCache.txt.
bool FReconcileFilePaths(const std::string& computedListing, const std::string& actualListing,
                         const std::string& reportDirectory = "/tmp");
