#include "jobtools/storegetfile/image_root.h"

#include <filesystem>
#include <vector>

#include "common/text.h"
#include "jobtools/jobcontent/stored_paths.h"
#include "libqmcgen/path_names.h"

namespace {

/// Puts a path's components on a stack, the first one on top.
void pushComponents(const std::string& path, std::vector<std::string>& stack) {
  auto components = text::words(path, "/");
  std::erase(components, ".");
  stack.insert(stack.end(), components.rbegin(), components.rend());
}

}  // namespace

std::optional<std::string> ImageRoot::locate(const std::string& path, bool followLastLink) {
  if (prefix_.empty()) return path;
  std::vector<std::string> ahead;
  pushComponents(path, ahead);
  std::string reached;
  for (std::size_t links = 0; !ahead.empty();) {
    const std::string component = std::move(ahead.back());
    ahead.pop_back();
    if (component == "..") {
      if (reached.empty()) return std::nullopt;
      reached.erase(reached.rfind('/'));
      continue;
    }
    const std::string next = text::cat(reached, '/', component);
    const auto target = !ahead.empty() || followLastLink ? linkAt(next) : std::nullopt;
    if (!target) {
      reached = next;
      continue;
    }
    if (++links > kMostLinks) return std::nullopt;
    if (target->starts_with('/')) reached.clear();
    pushComponents(*target, ahead);
  }
  // What is written there may take the place of an empty directory.
  directories_.erase(reached);
  return joinPath(prefix_, reached);
}

std::optional<std::string> ImageRoot::linkAt(const std::string& place) {
  if (directories_.contains(place)) return std::nullopt;
  std::error_code absent;
  const auto status = std::filesystem::symlink_status(prefix_ + place, absent);
  if (is_symlink(status)) return std::filesystem::read_symlink(prefix_ + place);
  if (is_directory(status)) directories_.insert(place);
  return std::nullopt;
}
