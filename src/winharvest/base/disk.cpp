#include "winharvest/base/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>
#include <system_error>

#include "winharvest/base/strings.h"

namespace fs = std::filesystem;

namespace {

/// Pairs of a name in lower case and as it is spelled.
using Listing = std::set<std::pair<std::string, std::string>>;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

fs::path directoryOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : "."; }

Listing& listingOf(const fs::path& directory) {
  static std::map<std::string, Listing> listings;
  const auto [place, isNew] = listings.try_emplace((fs::absolute(directory) / "").lexically_normal());
  if (isNew) {
    std::error_code unreadable;
    for (const auto& entry : fs::directory_iterator(directory, unreadable)) {
      const std::string name = entry.path().filename();
      place->second.emplace(text::lower(name), name);
    }
  }
  return place->second;
}

std::optional<fs::path> findChild(const fs::path& directory, const std::string& name) {
  if (exists(directory / name)) return directory / name;
  const Listing& listing = listingOf(directory);
  const std::string lower = text::lower(name);
  for (auto match = listing.lower_bound({lower, ""}); match != listing.end() && match->first == lower; ++match) {
    if (exists(directory / match->second)) return directory / match->second;
  }
  return std::nullopt;
}

void writeWithFlags(std::string_view path, std::string_view bytes, int flags) {
  try {
    auto file = FileDescriptor::open(disk::placeFor(path), O_WRONLY | O_CREAT | flags, 0644);
    file.write(bytes);
    file.close();
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), text::cat("cannot write ", path));
  }
}

}  // namespace

namespace disk {

std::optional<std::string> find(std::string_view path) {
  if (path.empty()) return std::nullopt;
  if (exists(std::string(path))) return std::string(path);
  fs::path found = path.starts_with('/') ? "/" : ".";
  for (const std::string& name : text::words(path, "/\\")) {
    auto child = findChild(found, name);
    if (!child) return std::nullopt;
    found = std::move(*child);
  }
  return found;
}

std::optional<std::string> findFile(std::string_view path) {
  const auto found = find(path);
  return found && fs::is_regular_file(*found) ? found : std::nullopt;
}

bool isDirectory(std::string_view path) {
  const auto found = find(path);
  return found && fs::is_directory(*found);
}

bool isFile(std::string_view path) { return find(path) && !isDirectory(path); }

std::string absolute(std::string_view path) { return fs::canonical(find(path).value_or(std::string(path))); }

std::vector<std::string> list(std::string_view directory, std::string_view ending) {
  std::vector<std::string> names;
  const auto found = find(directory);
  if (!found) return names;
  for (const auto& [lower, name] : listingOf(*found)) {
    if (endsWithIgnoringCase(lower, ending) && exists(joinPath(*found, name))) names.push_back(name);
  }
  return names;
}

std::optional<std::string> read(std::string_view path) {
  const auto found = find(path);
  if (!found) return std::nullopt;
  try {
    return readFile(*found);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> readLines(std::string_view path) {
  const auto bytes = read(path);
  if (!bytes) return std::nullopt;
  auto lines = text::split(*bytes, '\n');
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::string placeFor(std::string_view path) {
  if (const auto found = find(path)) return *found;
  const auto directory = find(directoryOf(path).string());
  if (!directory) return std::string(path);
  const std::string name = fs::path(path).filename();
  listingOf(*directory).emplace(text::lower(name), name);
  return joinPath(*directory, name);
}

void write(std::string_view path, std::string_view bytes) { writeWithFlags(path, bytes, O_TRUNC); }
void append(std::string_view path, std::string_view bytes) { writeWithFlags(path, bytes, O_APPEND); }

void replace(std::string_view path, std::string_view bytes) {
  const fs::path target = placeFor(path);
  TemporaryFile next("qmt", directoryOf(target));
  next.descriptor().write(bytes);
  next.keepAs(target, static_cast<mode_t>(fs::status(target).permissions()));
}

}  // namespace disk

void EnsureDirectoryPathExists(std::string_view root, std::string_view relative) {
  std::string path(root);
  for (const std::string& name : text::words(relative, "/")) {
    path = disk::placeFor(joinPath(path, name));
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throwSystemError("cannot create " + path);
  }
}

void PreserveFileTimeStamp(std::string_view source, std::string_view target) {
  const auto from = disk::find(source);
  struct stat status {};
  if (!from || ::stat(from->c_str(), &status) != 0) return;
  const timespec times[] = {status.st_atim, status.st_mtim};
  const std::string to = disk::placeFor(target);
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throwSystemError("cannot set the times of " + to);
}

TempDirHolder::TempDirHolder() try : directory_("qmt") {
} catch (const std::system_error&) {
  std::cerr << "WINHARVEST: unable to create temp directory.\n";
  throw;
}
