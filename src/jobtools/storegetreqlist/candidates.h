// The paths that a file's contents seem to name. Most are noise; the repository decides which of them are files.
#pragma once

#include <set>
#include <string>

/// Classifies the contents and searches them by the rules of their class.
std::set<std::string> findCandidates(const std::string& contents);
