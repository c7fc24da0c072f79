#include "jobtools/jobcontent/linked_paths.h"

#include <filesystem>
#include <optional>

#include "jobtools/jobcontent/stored_paths.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/files/find_version.h"

std::vector<StoredPath> findThroughLinks(Repo* repo, int base, std::string path, const std::string& architecture,
                                         std::string& error) {
  const auto find = [&](const std::string& wanted) -> std::optional<StoredPath> {
    StoredPath found;
    found.dentry = findVersion(repo, base, wanted, architecture, 1, found.path, error);
    return found.dentry > 0 ? std::optional(found) : std::nullopt;
  };
  const auto topmostLink = [&](std::string& target) -> std::optional<StoredPath> {
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto directory = find(path.substr(0, slash));
      if (!directory || getPathOfFileID(repo, directory->dentry, directory->path, target, error) != 1) break;
      if (!target.empty()) return directory;
    }
    return std::nullopt;
  };

  for (std::vector<StoredPath> way; way.size() <= kMostLinks;) {
    if (const auto entry = find(path)) {
      way.push_back(*entry);
      return way;
    }
    std::string target;
    const auto link = topmostLink(target);
    if (!link) break;
    way.push_back(*link);
    const std::string place = std::filesystem::path(link->path).parent_path() / target;
    path = canonicalize_path(place + path.substr(link->path.size()));
  }
  return {};
}
