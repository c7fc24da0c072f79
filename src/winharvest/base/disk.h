// The disk as Windows sees it: names match in any case, and a backslash separates like a slash.
//
// Directory listings are read once and kept, so whatever the harvester creates must be created through here.
// A missing input is an empty answer; an output that cannot be written is thrown as std::system_error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

namespace disk {

/// The path as it is spelled on the disk, if it exists.
std::optional<std::string> find(std::string_view path);
/// The same, for a regular file only.
std::optional<std::string> findFile(std::string_view path);
bool isDirectory(std::string_view path);
/// True for something that exists and is not a directory.
bool isFile(std::string_view path);
/// An existing path as an absolute one without "..".
std::string absolute(std::string_view path);

/// The names in a directory that have the given ending, sorted without regard to case.
std::vector<std::string> list(std::string_view directory, std::string_view ending = "");

std::optional<std::string> read(std::string_view path);
/// The lines without their line feeds.
std::optional<std::vector<std::string>> readLines(std::string_view path);

/// Where to write a file of this name: over one that differs only in case, or else under the name as given.
std::string placeFor(std::string_view path);
void write(std::string_view path, std::string_view bytes);
void append(std::string_view path, std::string_view bytes);
/// Rewrites an existing file in one step, so that a failure loses nothing.
void replace(std::string_view path, std::string_view bytes);

}  // namespace disk

/// Creates the directories of a relative path below an existing one.
void EnsureDirectoryPathExists(std::string_view root, std::string_view relative);

/// Gives the target the times of the source, if that exists.
void PreserveFileTimeStamp(std::string_view source, std::string_view target);

/// A scratch directory that goes away with all that it holds.
class TempDirHolder {
 public:
  TempDirHolder();

  std::string GetTempDir() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
};
