#include "platform/treeload/listing.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ranges>
#include <set>

#include "common/options/tool_failure.h"
#include "libqmcgen/path_names.h"
#include "toolkit/import_records.h"

namespace {

namespace fs = std::filesystem;

/// Enough to show where a package has lost its files, without a screenful for each package.
constexpr int kMostNamed = 5;

ListedEntry& add(Listing& listing, const std::string& root, const std::string& path) {
  const auto [entry, isNew] = listing.try_emplace(path, ListedEntry{joinPath(root, path)});
  if (isNew && path != "/") add(listing, root, safe_dirname(path)).isParent = true;
  return entry->second;
}

/// A path on the disk that could not be looked at ends the run: what lies behind it is unknown, and may be there.
[[noreturn]] void failToLookAt(std::string_view what, const std::string& source, const std::error_code& error) {
  failTo(text::cat(what, " '", source, '\''), error.message());
}

void addContents(Listing& listing, const std::string& root, const std::string& directory) {
  const std::string source = joinPath(root, directory);
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
      const std::string path = fs::path(directory) / entry.path().filename();
      add(listing, root, path);
      if (!entry.is_symlink() && entry.is_directory()) addContents(listing, root, path);
    }
  } catch (const fs::filesystem_error& error) {
    failToLookAt("read directory", source, error.code());
  }
}

/// Without "." and needless slashes.
std::string plainPath(std::string_view listed) {
  std::vector<std::string> components = text::words(listed, "/");
  if (!listed.starts_with('/') || std::ranges::count(components, "..") > 0) {
    throw ToolFailure("The file list holds '", listed, "', which is not an absolute path without \"..\".");
  }
  std::erase(components, ".");
  return '/' + text::join(components, "/");
}

/// A path that dpkg lists, and where another package or the administrator has moved its file aside.
struct ListedPath {
  std::string path;
  std::string divertedTo{};
  bool isLocal = false;
};

/// Reads dpkg's note below a path that has been moved aside. A note that the package itself moves others' files
/// aside says nothing of its own file, which stays in place.
bool readDiversion(std::string_view line, ListedPath& listed) {
  constexpr std::string_view kTarget = " to: ";
  const std::size_t target = line.find(kTarget);
  const bool isLocal = line.starts_with("locally diverted ");
  if (!(isLocal || line.starts_with("diverted by ")) || target == std::string_view::npos) return false;
  listed.divertedTo = plainPath(line.substr(target + kTarget.size()));
  listed.isLocal = isLocal;
  return true;
}

/// Only a path that is not there is missing. One in a folder that this user may not enter is no news of absence.
bool isThere(const std::string& root, const std::string& path) {
  const std::string source = joinPath(root, path);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(source, error);
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
    failToLookAt("look up listed path", source, error);
  }
  return fs::exists(status);
}

/// dpkg unpacks a diverted file at the diversion's target. A diversion made after the file was unpacked, without
/// moving it, leaves it in place: locally that is still the package's own file, but under another package's
/// diversion the path holds that package's file.
std::string whereItLies(const std::string& root, const ListedPath& listed) {
  if (listed.divertedTo.empty()) return listed.path;
  return listed.isLocal && !isThere(root, listed.divertedTo) ? listed.path : listed.divertedTo;
}

std::vector<ListedPath> readListedPaths(const std::string& fileList) {
  std::vector<ListedPath> listed;
  // Standard input is read where it is, not opened again: a pipe that another user made, as root's into runuser, is
  // closed to whoever opens it anew.
  const bool standardInput = fileList == "-" || fileList == "/dev/stdin";
  std::ifstream file;
  if (!standardInput) file.open(fileList);
  std::istream& lines = standardInput ? std::cin : file;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with("package diverts others to: ")) continue;
    if (listed.empty() || !readDiversion(line, listed.back())) listed.push_back({.path = plainPath(line)});
  }
  if (!lines.eof()) throw ToolFailure("Failed to read the file list '", fileList, "'.");
  return listed;
}

/// What dpkg was told not to unpack: the options "path-exclude" and "path-include" of its configuration below the
/// root. As in dpkg, the last filter that matches a path decides.
class UnpackFilters {
 public:
  explicit UnpackFilters(const std::string& root) {
    const fs::path folder = joinPath(root, "etc/dpkg");
    std::vector<fs::path> files;
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "dpkg.cfg.d", ignored)) {
      // dpkg passes over the others, such as the backups that an upgrade leaves.
      const std::string name = entry.path().filename();
      if (std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; })) {
        files.push_back(entry.path());
      }
    }
    std::ranges::sort(files);
    files.push_back(folder / "dpkg.cfg");
    for (const fs::path& file : files) read(file);
  }

  bool leftOut(const std::string& path) const {
    bool excluded = false;
    for (const auto& [pattern, isExclusion] : filters_) {
      if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0) excluded = isExclusion;
    }
    return excluded;
  }

 private:
  /// Lines of an option's name and its value, apart or joined by "=".
  void read(const fs::path& file) {
    std::ifstream lines(file);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t nameEnd = std::min(line.find_first_of(" \t="), line.size());
      const std::string_view name = std::string_view(line).substr(0, nameEnd);
      if (name != "path-exclude" && name != "path-include") continue;
      std::string_view value = std::string_view(line).substr(nameEnd);
      value.remove_prefix(std::min(value.find_first_not_of(" \t="), value.size()));
      value = value.substr(0, value.find_last_not_of(" \t\r") + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      filters_.emplace_back(value, name == "path-exclude");
    }
  }

  std::vector<std::pair<std::string, bool>> filters_;
};

/// Where a directory's path leads, once every link in it has been followed.
fs::path realDirectory(const fs::path& path, const auto& linkTarget, std::size_t& links) {
  fs::path reached = "/";
  for (const std::string& component : text::words(path.native(), "/")) {
    if (component == ".") continue;
    const fs::path next = component == ".." ? reached.parent_path() : reached / component;
    const std::string target = linkTarget(next);
    if (!target.empty() && ++links > kMostLinks) {
      throw ToolFailure("The family's link '", next.native(), "' leads in a circle.");
    }
    reached = target.empty() ? next : realDirectory(reached / target, linkTarget, links);
  }
  return reached;
}

}  // namespace

Listing listTree(const std::string& root) {
  Listing listing;
  add(listing, root, "/");
  addContents(listing, root, "/");
  return listing;
}

FileList readFileList(const std::string& root, const std::string& fileList) {
  const std::vector<ListedPath> listed = readListedPaths(fileList);
  const UnpackFilters filters(root);
  FileList read;
  for (const ListedPath& entry : listed) {
    std::string place = whereItLies(root, entry);
    if (isThere(root, place)) {
      add(read.listing, root, place);
    } else if (!filters.leftOut(entry.path)) {
      read.missing.push_back(std::move(place));
    }
  }
  if (listed.empty()) throw ToolFailure("The file list '", fileList, "' is empty.");
  if (read.listing.empty()) throw ToolFailure("None of the paths that the file list '", fileList, "' names is here.");
  return read;
}

Listing followingLinks(const Listing& listing, const std::string& root,
                       const std::function<std::string(const std::string& path)>& linkTarget) {
  Listing moved;
  std::map<std::string, fs::path> placeOfParent = {{"/", "/"}};
  for (const auto& [path, entry] : listing) {
    fs::path place = placeOfParent.at(safe_dirname(path)) / fs::path(path).filename();
    if (std::error_code ignored; entry.isParent || fs::is_directory(fs::symlink_status(entry.source, ignored))) {
      std::size_t links = 0;
      place = placeOfParent[path] = realDirectory(place, linkTarget, links);
    }
    ListedEntry& placed = add(moved, root, place);
    placed = {entry.source, placed.isParent || entry.isParent};
  }
  return moved;
}

std::string describeMissing(std::string_view package, const std::vector<std::string>& missing) {
  if (missing.empty()) return "";
  // A path is named for itself and the missing paths below it: a directory that has gone takes its files along.
  const std::set<std::string> gone(missing.begin(), missing.end());
  std::map<std::string, int> belowHighest;
  for (const std::string& path : gone) {
    std::string highest = path;
    while (highest != "/" && gone.contains(safe_dirname(highest))) highest = safe_dirname(highest);
    belowHighest[highest] += highest == path ? 0 : 1;
  }
  std::vector<std::pair<std::string, int>> named(belowHighest.begin(), belowHighest.end());
  std::ranges::stable_sort(named, std::ranges::greater{}, &std::pair<std::string, int>::second);

  std::string text = text::cat("The package '", package, "' lists ", gone.size(),
                               gone.size() == 1 ? " path that is not here, and is stored without it:\n"
                                                : " paths that are not here, and is stored without them:\n");
  std::size_t told = 0;
  for (const auto& [path, below] : named | std::views::take(kMostNamed)) {
    text += text::cat("  ", path, below == 0 ? "" : text::cat(", with ", below, " below it"), '\n');
    told += 1 + below;
  }
  if (told < gone.size()) text += text::cat("  and ", gone.size() - told, " more\n");
  return text;
}
