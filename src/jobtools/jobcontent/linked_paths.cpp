/*
 * Resolves a path against the stored entries by replacing one linked directory at a time. The
 * whole path is tried first; if it is not stored, its topmost linked directory is recorded, the
 * link's target takes its place, and the new path is tried. The lookups go through a memo, the
 * caller's or one that lasts for a single call.
 */
#include "jobtools/jobcontent/linked_paths.h"

#include <filesystem>
#include <optional>

#include "jobtools/jobcontent/stored_paths.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/files/find_version.h"

namespace {

/// The path with the link at its beginning replaced by the link's target.
std::string beyondLink(const std::string& path, const std::string& link, const std::string& target) {
  // With the link "/bin" to "usr/bin", "/bin/sh" becomes "/usr/bin" plus "/sh". An absolute target
  // replaces the parent altogether, as the "/" operator of filesystem paths does. The path is cut
  // by the link's length, so the link must spell its beginning.
  return canonicalize_path((std::filesystem::path(link).parent_path() / target).native() + path.substr(link.size()));
}

}  // namespace

std::vector<StoredPath> findThroughLinks(Repo* repo, int base, std::string path, const std::string& architecture,
                                         std::string& error, LookupMemo* memo) {
  LookupMemo forThisPath;
  LookupMemo& known = memo ? *memo : forThisPath;
  // A failed lookup is not remembered, so that it is reported each time.
  const auto find = [&](const std::string& wanted) -> std::optional<StoredPath> {
    auto remembered = known.versions.find({base, wanted});
    if (remembered == known.versions.end()) {
      StoredPath found;
      const std::string before = error;
      found.dentry = findVersion(repo, base, wanted, architecture, 1, found.path, error);
      // The error may hold text from an earlier lookup, so a failure is recognised by a change in
      // it.
      if (error != before) return std::nullopt;
      // A path that was not found is remembered too, with its dentry of 0 or less.
      remembered = known.versions.emplace(std::pair(base, wanted), std::move(found)).first;
    }
    return remembered->second.dentry > 0 ? std::optional(remembered->second) : std::nullopt;
  };
  // Gives the directory its real path, and the target if it is a link; false only if the lookup failed.
  const auto readEntry = [&](StoredPath& directory, std::string& target) {
    auto remembered = known.entries.find(directory.dentry);
    if (remembered == known.entries.end()) {
      LookupMemo::Entry entry;
      if (getPathOfFileID(repo, directory.dentry, entry.path, entry.target, error) != 1) return false;
      remembered = known.entries.emplace(directory.dentry, std::move(entry)).first;
    }
    directory.path = remembered->second.path;
    target = remembered->second.target;
    return true;
  };
  const auto topmostLink = [&](std::string& target) -> std::optional<StoredPath> {
    // For "/a/b/c" this tries "/a" and "/a/b"; the whole path has already been tried by the
    // caller. The search ends at the first directory that is not stored.
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto directory = find(path.substr(0, slash));
      if (!directory || !readEntry(*directory, target)) break;
      if (!target.empty()) return directory;
    }
    return std::nullopt;
  };

  // Each round adds one link, so a circle such as "/a" to "/b" and back runs into the limit and
  // gives an empty result.
  for (std::vector<StoredPath> way; way.size() <= kMostLinks;) {
    // The entry found may itself be a link; it is returned as it is, and leadsToEntry() is what
    // follows it.
    if (const auto entry = find(path)) {
      way.push_back(*entry);
      return way;
    }
    std::string target;
    const auto link = topmostLink(target);
    if (!link) break;
    way.push_back(*link);
    path = beyondLink(path, link->path, target);
  }
  return {};
}

bool leadsToEntry(Repo* repo, int base, std::string path, const std::string& architecture) {
  for (std::size_t links = 0; links <= kMostLinks; ++links) {
    std::string target;
    std::string error;
    const auto way = findThroughLinks(repo, base, path, architecture, error);
    // This replaces the path with the entry's real one, against which a relative target must be
    // resolved. A failed lookup counts as leading nowhere.
    if (way.empty() || getPathOfFileID(repo, way.back().dentry, path, target, error) != 1) break;
    if (target.empty()) return true;
    // The link is the whole path here, so nothing is appended: "/lib/x.so" with the target
    // "x.so.1" becomes "/lib/x.so.1".
    path = beyondLink(path, path, target);
  }
  return false;
}
