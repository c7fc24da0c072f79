#include "common/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/text.h"
#include "libqmcgen/path_names.h"

namespace paths {
namespace {

constexpr std::uint32_t kJobQueueKey = 0xED73D43B;

/// Takes the first name off the front of the rest of a path, with the slashes before it.
std::string_view nextName(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of('/');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  const std::size_t end = std::min(rest.find('/', start), rest.size());
  const std::string_view name = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return name;
}

/// The length of what is still to be taken, without the slashes in front of it.
std::size_t namesLeft(std::string_view rest) {
  const std::size_t start = rest.find_first_not_of('/');
  return start == std::string_view::npos ? 0 : rest.size() - start;
}

}  // namespace

// The one true path of a spelling of the root, the one that `realpath -m` gives, so that the scripts and the programs
// agree: absolute, and taken name by name, each link that is there followed, `.` passed over and `..` taking away the
// name before it, also where that is missing. A name that is not there, or that cannot be read as a link, stays as it
// is spelled. A relative spelling is taken from the working folder of the first look, and stays so when the program
// moves. The root itself is empty, so that it names the fixed paths.
Resolution resolve(const std::string& spelling) {
  Resolution found;
  std::string& resolved = found.path;
  if (!spelling.starts_with('/')) {
    std::error_code failed;
    resolved = std::filesystem::current_path(failed).native();
    if (failed)
      throw std::system_error(failed, "QMROOT " + spelling + " is relative, and the working folder is unknown");
    if (resolved == "/") resolved.clear();
  }
  // What is still to be taken; a link puts its text in front of it.
  std::string pending = spelling;
  std::string_view rest = pending;
  // The links whose text is still being taken, each with how much was left after it: once no more is left, the link's
  // text has been taken, and where the resolution stands is where the link leads.
  std::vector<std::pair<std::size_t, std::size_t>> leading;
  const auto arrived = [&] {
    while (!leading.empty() && namesLeft(rest) <= leading.back().second) {
      found.met[leading.back().first].leadsTo = resolved.empty() ? "/" : resolved;
      leading.pop_back();
    }
  };
  std::size_t links = 0;
  for (std::string_view name = nextName(rest); !name.empty(); arrived(), name = nextName(rest)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!resolved.empty()) resolved.resize(resolved.rfind('/'));
      continue;
    }
    std::string candidate = text::cat(resolved, '/', name);
    std::error_code missing;
    const std::filesystem::file_status status = std::filesystem::symlink_status(candidate, missing);
    std::error_code notALink;
    const std::string target =
        std::filesystem::is_symlink(status) ? std::filesystem::read_symlink(candidate, notALink).native() : "";
    if (!std::filesystem::is_symlink(status) || notALink) {
      if (std::filesystem::is_directory(status))
        found.met.push_back(Met{.path = candidate, .link = false, .folder = {}, .leadsTo = {}});
      resolved = std::move(candidate);
      continue;
    }
    if (++links > kMostLinks) {
      throw std::system_error(ELOOP, std::generic_category(), "QMROOT " + spelling + " cannot be resolved");
    }
    found.met.push_back(
        Met{.path = candidate, .link = true, .folder = resolved.empty() ? "/" : resolved, .leadsTo = {}});
    leading.emplace_back(found.met.size() - 1, namesLeft(rest));
    pending = text::cat(target, '/', rest);
    rest = pending;
    if (target.starts_with('/')) resolved.clear();
  }
  arrived();
  return found;
}

namespace {

// Paths are asked for often, so the value of QMROOT is resolved once while it stays the same: a relative spelling keeps
// the working folder of its first look when the program moves. Only the one in use is kept: once QMROOT is unset or
// changed, a spelling that comes again is a new one, taken where the program stands then, as another program would.
std::string root() {
  const char* value = std::getenv("QMROOT");
  static std::mutex guard;
  static std::optional<std::string> spelled;
  static std::string resolved;
  const std::scoped_lock lock(guard);
  if (value == nullptr || *value == '\0') {
    spelled.reset();
    return {};
  }
  if (spelled != value) {
    spelled.reset();
    resolved = resolve(value).path;
    spelled = value;
  }
  return resolved;
}

}  // namespace

std::filesystem::path rooted(std::string_view absolute) { return root().append(absolute); }

std::filesystem::path installed(std::string_view relative) { return rooted("/opt/Dizedared") / relative; }

std::filesystem::path boot(std::string_view relative) { return rooted("/QMboot") / relative; }

std::filesystem::path repository() { return installed("var/Repository.db"); }

std::filesystem::path configuration() { return installed("etc/conf"); }

key_t jobQueueKey() { return jobQueueKey(root()); }

key_t jobQueueKey(std::string_view root) {
  // FNV-1a, seeded with the fixed key so that an empty root leaves it as it is.
  constexpr std::uint32_t kFnvPrime = 16777619;
  std::uint32_t key = kJobQueueKey;
  for (const unsigned char c : root) key = (key ^ c) * kFnvPrime;
  return static_cast<key_t>(key);
}

std::optional<std::string> rootForChildren() {
  const char* value = std::getenv("QMROOT");
  if (value == nullptr || *value == '\0') return std::nullopt;
  try {
    return root();
  } catch (const std::system_error&) {
    return value;
  }
}

void settleRoot() {
  if (const std::string resolved = root(); !resolved.empty()) ::setenv("QMROOT", resolved.c_str(), 1);
}

}  // namespace paths
