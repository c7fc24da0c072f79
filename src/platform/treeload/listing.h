// What a package consists of. Failures are thrown as ToolFailure.
#pragma once

#include <map>
#include <string>

struct ListedEntry {
  /// Where it is on this machine.
  std::string source;
  /// It has entries below it, so it is a directory in the package even where it is a link here.
  bool isParent = false;
};

/// By the path in the package. Every parent up to "/" is there, and comes before its entries.
using Listing = std::map<std::string, ListedEntry>;

/// All that is below the root. Links are not followed.
Listing listTree(const std::string& root);

/// The paths that the file names, in the form in which `dpkg -L` prints them.
Listing readFileList(const std::string& root, const std::string& fileList);
