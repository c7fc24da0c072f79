// What a package consists of. Failures are thrown as ToolFailure.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

/// What a list of dpkg's finds on this machine. dpkg's word and the disk can differ: a file was removed, a link
/// replaced, or files excluded as the package was unpacked.
struct FileList {
  /// Each file where it lies, which is where its diversion, if any, has put it.
  Listing listing;
  /// Listed, but not there, though dpkg's configuration does not leave it out, as it may leave out documentation.
  std::vector<std::string> missing;
};

/// The paths that the file names, in the form in which `dpkg -L` prints them, with its notes on diversions. A path
/// that cannot be looked at, as in a folder that this user may not enter, is thrown: it may well be there.
FileList readFileList(const std::string& root, const std::string& fileList);

/// A few lines for standard error that name the missing paths of a package, with their count; empty if none is.
std::string describeMissing(std::string_view package, const std::vector<std::string>& missing);

/// The listing with whatever lies below a link of the family moved to where the link leads, as it would be if the
/// package were unpacked there. `linkTarget` gives the target of the family's link at a path, or an empty text.
Listing followingLinks(const Listing& listing, const std::string& root,
                       const std::function<std::string(const std::string& path)>& linkTarget);
