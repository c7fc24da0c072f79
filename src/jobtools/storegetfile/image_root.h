// The directory that an image is written to, seen as the root of a file system.
//
// Images hold links such as /var/run -> /run, and the writer runs as root. Left to the kernel, a path through that
// link would lead to the host's /run; here it leads to the image's.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

class ImageRoot {
 public:
  explicit ImageRoot(std::string prefix) : prefix_(std::move(prefix)) {}

  /// Where an entry of the image is to be written: a place below the prefix with no link among its directories.
  /// Nothing if the path climbs out of the image or its links go in a circle.
  std::optional<std::string> locate(const std::string& path, bool followLastLink);

  /// To be called when someone else may have changed the tree.
  void forget() { directories_.clear(); }

 private:
  std::optional<std::string> linkAt(const std::string& place);

  std::string prefix_;
  /// Places that were seen to be real directories.
  std::unordered_set<std::string> directories_;
};
