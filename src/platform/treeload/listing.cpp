#include "platform/treeload/listing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/options/tool_failure.h"
#include "libqmcgen/path_names.h"
#include "toolkit/import_records.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMostLinks = 40;

ListedEntry& add(Listing& listing, const std::string& root, const std::string& path) {
  const auto [entry, isNew] = listing.try_emplace(path, ListedEntry{joinPath(root, path)});
  if (isNew && path != "/") add(listing, root, safe_dirname(path)).isParent = true;
  return entry->second;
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
    failTo(text::cat("read directory '", source, '\''), error.code().message());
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

/// Where the file of the line before really is, if the line is dpkg's note that it has been moved aside.
std::optional<std::string> diversion(std::string_view line) {
  constexpr std::string_view kTarget = " to: ";
  const std::size_t target = line.find(kTarget);
  const bool isNote = line.starts_with("diverted by ") || line.starts_with("locally diverted ");
  if (!isNote || target == std::string_view::npos) return std::nullopt;
  return plainPath(line.substr(target + kTarget.size()));
}

/// Where a directory's path leads, once every link in it has been followed.
fs::path realDirectory(const fs::path& path, const auto& linkTarget, int& links) {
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

Listing readFileList(const std::string& root, const std::string& fileList) {
  Listing listing;
  ListedEntry* previous = nullptr;
  std::ifstream lines(fileList);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with("package diverts others to: ")) continue;
    if (const auto moved = diversion(line); moved && previous) {
      previous->source = joinPath(root, *moved);
    } else {
      previous = &add(listing, root, plainPath(line));
    }
  }
  if (!lines.eof()) throw ToolFailure("Failed to read the file list '", fileList, "'.");
  if (listing.empty()) throw ToolFailure("The file list '", fileList, "' is empty.");
  return listing;
}

Listing followingLinks(const Listing& listing, const std::string& root,
                       const std::function<std::string(const std::string& path)>& linkTarget) {
  Listing moved;
  std::map<std::string, fs::path> placeOfParent = {{"/", "/"}};
  for (const auto& [path, entry] : listing) {
    fs::path place = placeOfParent.at(safe_dirname(path)) / fs::path(path).filename();
    if (std::error_code ignored; entry.isParent || fs::is_directory(fs::symlink_status(entry.source, ignored))) {
      int links = 0;
      place = placeOfParent[path] = realDirectory(place, linkTarget, links);
    }
    ListedEntry& placed = add(moved, root, place);
    placed = {entry.source, placed.isParent || entry.isParent};
  }
  return moved;
}
