#include "tools/holdbuilds/release_switch.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "tools/holdbuilds/release_links.h"

namespace fs = std::filesystem;

namespace {

bool isReleaseFolder(const fs::path& folder) {
  return std::ranges::find(kReleaseFolders, folder.native()) != std::end(kReleaseFolders);
}

/// The entries of a folder, sorted, so that the switch goes the same way each time.
std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code unread;
  for (auto entry = fs::directory_iterator(folder, unread); !unread && entry != fs::directory_iterator();
       entry.increment(unread)) {
    entries.push_back(entry->path());
  }
  if (unread) throw SwitchStopped(text::cat("cannot read ", folder.native(), ": ", unread.message()));
  std::ranges::sort(entries);
  return entries;
}

bool isThere(const fs::path& path) {
  std::error_code missing;
  return fs::symlink_status(path, missing).type() != fs::file_type::not_found;
}

/// One change at a time, each after `stop` has been asked, and each failure in the system's words.
class Changes {
 public:
  explicit Changes(const StopReason& stop) : stop_(stop) {}

  void rename(const fs::path& from, const fs::path& to) {
    ask();
    if (::rename(from.c_str(), to.c_str()) != 0)
      failed(text::cat("cannot rename ", from.native(), " to ", to.native()));
  }
  void removeFile(const fs::path& file) {
    ask();
    if (::unlink(file.c_str()) != 0) failed(text::cat("cannot remove ", file.native()));
  }
  void removeFolder(const fs::path& folder) {
    ask();
    if (::rmdir(folder.c_str()) != 0) failed(text::cat("cannot remove ", folder.native()));
  }
  /// Deepest first, so that a file that cannot be removed is the one named, and file by file: a release is many.
  void removeTree(const fs::path& path) {
    std::error_code gone;
    if (fs::symlink_status(path, gone).type() == fs::file_type::directory) {
      for (const fs::path& entry : entriesOf(path)) removeTree(entry);
      removeFolder(path);
      return;
    }
    ask();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) failed(text::cat("cannot remove ", path.native()));
  }

 private:
  void ask() const {
    if (auto reason = stop_()) throw SwitchStopped(*reason);
  }
  [[noreturn]] static void failed(const std::string& what) {
    throw SwitchStopped(text::cat(what, ": ", std::strerror(errno)));
  }

  const StopReason& stop_;
};

/// What an older release put in the folder that this one lacks goes: else a program of the layout before release
/// folders would start with this release's libraries. So do the links of that layout to what went, such as a library's
/// name without its version, or a program's other name: a link whose text names no folder, and that leads nowhere.
void removeLeftovers(const ReleaseSwitch& release, const fs::path& folder, Changes& changes) {
  const fs::path placed = release.home / folder;
  const fs::path own = release.releaseFolder() / folder;
  for (const fs::path& entry : entriesOf(placed)) {
    std::error_code gone;
    const auto type = fs::symlink_status(entry, gone).type();
    const bool ofARelease = type == fs::file_type::regular ||
                            (type == fs::file_type::symlink && releaseOf(entry, release.home).has_value());
    if (ofARelease && !isThere(own / entry.filename())) changes.removeFile(entry);
  }
  for (const fs::path& entry : entriesOf(placed)) {
    std::error_code gone;
    if (!fs::is_symlink(fs::symlink_status(entry, gone)) || fs::exists(entry, gone)) continue;
    if (fs::read_symlink(entry, gone).native().find('/') == std::string::npos) changes.removeFile(entry);
  }
}

}  // namespace

std::vector<fs::path> foldersToSwitch(const fs::path& stage) {
  std::vector<fs::path> folders;
  std::error_code unread;
  for (auto entry = fs::recursive_directory_iterator(stage, unread);
       !unread && entry != fs::recursive_directory_iterator(); entry.increment(unread)) {
    if (!entry->is_directory() || entry->is_symlink()) continue;
    const fs::path folder = entry->path().lexically_relative(stage);
    const fs::path top = *folder.begin();
    if (top != "etc" && !isReleaseFolder(top)) folders.push_back(folder);
  }
  if (unread) throw SwitchStopped(text::cat("cannot read ", stage.native(), ": ", unread.message()));
  std::ranges::sort(folders);
  for (const std::string_view folder : kReleaseFolders) {
    std::error_code missing;
    if (fs::is_directory(stage / folder, missing)) folders.emplace_back(folder);
  }
  return folders;
}

void switchRelease(const ReleaseSwitch& release, const StopReason& stop) {
  Changes changes(stop);
  for (const fs::path& folder : foldersToSwitch(release.stage)) {
    const fs::path copy = release.copyOf(folder);
    for (const fs::path& entry : entriesOf(copy)) changes.rename(entry, release.home / folder / entry.filename());
    changes.removeFolder(copy);
    if (isReleaseFolder(folder) && fs::is_directory(release.releaseFolder() / folder)) {
      removeLeftovers(release, folder, changes);
    }
  }
}

void removeOlderReleases(const ReleaseSwitch& release, const std::set<std::string>& kept, const StopReason& stop) {
  Changes changes(stop);
  std::error_code none;
  if (fs::is_directory(release.home / "releases", none)) {
    for (const fs::path& older : entriesOf(release.home / "releases")) {
      if (!kept.contains(older.filename().native())) changes.removeTree(older);
    }
  }
  for (const fs::path& folder : foldersToSwitch(release.stage)) {
    std::error_code missing;
    if (!fs::is_directory(release.home / folder, missing)) continue;
    for (const fs::path& entry : entriesOf(release.home / folder)) {
      const std::string name = entry.filename();
      if (name.starts_with(kCopyPrefix) && name.size() > kCopyPrefix.size() &&
          std::isdigit(static_cast<unsigned char>(name[kCopyPrefix.size()])) != 0) {
        changes.removeTree(entry);
      }
    }
  }
}

void removeCopies(const ReleaseSwitch& release, bool releasesMade) {
  std::error_code ignored;
  for (const fs::path& folder : foldersToSwitch(release.stage)) fs::remove_all(release.copyOf(folder), ignored);
  fs::remove_all(release.releaseFolder(), ignored);
  if (releasesMade) fs::remove(release.home / "releases", ignored);
}
