// The paths that a file's contents seem to name. Most are noise; the repository decides which of them are files.
#pragma once

#include <set>
#include <string>
#include <string_view>

/// Classifies one file's contents and searches them by the rules of their class. ELF objects, which are large and many,
/// are searched as they come; anything else is kept until the end.
class CandidateScanner {
 public:
  /// The next bytes of the contents.
  void add(std::string_view bytes);
  std::set<std::string> finish() &&;

 private:
  bool isElf_ = false;
  /// What has not been searched yet.
  std::string pending_;
  std::set<std::string> candidates_;
};
