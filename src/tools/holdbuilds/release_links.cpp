#include "tools/holdbuilds/release_links.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "common/text.h"

namespace fs = std::filesystem;

std::optional<std::string> releaseOf(const fs::path& link, const fs::path& home) {
  std::error_code unread;
  const fs::path text = fs::read_symlink(link, unread);
  if (unread) return std::nullopt;
  const fs::path named = text.is_absolute() ? text : link.parent_path() / text;
  // What the link names may be missing, as a link whose release has gone: its folder is resolved as far as it exists.
  const fs::path folder = fs::weakly_canonical(named.parent_path(), unread);
  const fs::path releases = fs::weakly_canonical(home / "releases", unread);
  if (unread) return std::nullopt;
  const fs::path within = folder.lexically_relative(releases);
  // releases/ID/FOLDER: a link to releases/ID itself, or to a file of releases/, is none of a release's.
  if (within.empty() || *within.begin() == ".." || std::distance(within.begin(), within.end()) < 2) return std::nullopt;
  return within.begin()->native();
}

namespace {

/// What each program or library is: its release, or "" for a file of the layout before release folders. A link that
/// leads elsewhere is the administrator's, and not told.
std::map<std::string, std::vector<std::string>> programsByRelease(const fs::path& home) {
  std::map<std::string, std::vector<std::string>> kinds;
  for (const std::string_view folder : kReleaseFolders) {
    std::error_code missing;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(home / folder, missing)) entries.push_back(entry.path());
    std::ranges::sort(entries);
    for (const fs::path& entry : entries) {
      std::error_code gone;
      const auto type = fs::symlink_status(entry, gone).type();
      const std::string name = text::cat(folder, '/', entry.filename().native());
      if (type == fs::file_type::regular) {
        kinds[""].push_back(name);
      } else if (type == fs::file_type::symlink) {
        if (const auto release = releaseOf(entry, home)) kinds[*release].push_back(name);
      }
    }
  }
  // By name, whatever the folder, as a listing of the installation sorts them.
  for (auto& [release, programs] : kinds) std::ranges::sort(programs);
  return kinds;
}

std::string kindOf(const std::string& release, std::string_view newRelease) {
  if (release.empty()) return "files of the layout before release folders";
  return text::cat(release == newRelease ? "of the new release " : "of release ", release);
}

}  // namespace

std::set<std::string> releasesInUse(const fs::path& home) {
  std::set<std::string> releases;
  for (const auto& [release, programs] : programsByRelease(home)) {
    if (!release.empty()) releases.insert(release);
  }
  return releases;
}

bool isAllOf(const fs::path& home, std::string_view release) {
  const auto kinds = programsByRelease(home);
  return kinds.size() == 1 && kinds.begin()->first == release;
}

std::string whatTheLinksShow(const fs::path& home, std::string_view newRelease) {
  const auto kinds = programsByRelease(home);
  const std::string whose = text::cat("the programs and libraries of ", home.native());
  if (kinds.empty()) return whose + " are none";
  if (kinds.size() == 1) return text::cat(whose, " are all ", kindOf(kinds.begin()->first, newRelease));
  std::vector<std::string> each;
  // The new release first, then the others as they sort, files of the layout before release folders last.
  std::vector<std::string> order;
  if (kinds.contains(std::string(newRelease))) order.emplace_back(newRelease);
  for (const auto& [release, programs] : kinds) {
    if (!release.empty() && release != newRelease) order.push_back(release);
  }
  if (kinds.contains("")) order.emplace_back();
  for (const std::string& release : order) {
    each.push_back(text::cat(kindOf(release, newRelease), ", ", text::join(kinds.at(release), ", ")));
  }
  return text::cat(whose, " are of ", kinds.size(), " kinds: ", text::join(each, "; "));
}
