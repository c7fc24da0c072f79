#include "jobtools/jobcontent/image_script.h"

#include <algorithm>
#include <span>

#include "common/text.h"
#include "jobtools/jobcontent/stored_paths.h"
#include "libqmcgen/safe_string.h"

namespace image_script {
namespace {

constexpr std::string_view kTemporaryFolders[] = {"/usr/tmp", "/tmp", "/var/tmp"};
constexpr std::string_view kRootVariables[] = {"'$root'", "$root"};
constexpr std::string_view kSystemFolders[] = {"/bin",     "/boot",  "/dev", "/etc",  "/QMboot", "/home",
                                               "/lib",     "/media", "/net", "/proc", "/root",   "/sbin",
                                               "/selinux", "/srv",   "/sys", "/usr",  "/var"};

/// Characters are compared, not components: "/tmpfoo" begins with "/tmp".
std::optional<std::string_view> beginningOf(std::string_view root, std::span<const std::string_view> beginnings) {
  const auto found = std::ranges::find_if(beginnings, [&](auto beginning) { return root.starts_with(beginning); });
  if (found == beginnings.end()) return std::nullopt;
  return *found;
}

bool goesUp(std::string_view root) { return std::ranges::count(text::split(root, '/'), "..") > 0; }

std::string withinHereDocument(std::string_view word) {
  std::string escaped;
  for (const char c : word) {
    if (c == '$' || c == '`' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string joinPath(std::string_view base, std::string_view directory) {
  return text::cat(base, directory.starts_with('/') ? "" : "/", directory);
}

std::string writerCommand(const std::string& program, const std::string& database, std::string_view root) {
  return text::cat(shellWord(program), " -e --db ", shellWord(database), " --prefix ", root, " -f -");
}

std::optional<std::string> linkCommand(std::string_view target, std::string_view root, std::string_view name) {
  if (text::cat(target, name).find_first_of("\n\r") != std::string::npos) return std::nullopt;
  const auto quoted = [](std::string_view word) { return escapeAndWrapSingleQuote(std::string(word)); };
  return text::cat("ln -s ", withinHereDocument(quoted(target)), " ", quoted(joinPath(root, withinHereDocument(name))));
}

std::optional<std::string_view> dangerousPart(const std::string& root) {
  if (goesUp(root)) return "..";
  // "//etc" and "/./etc" are /etc too.
  const std::string place = canonicalize_path(root);
  if (place.empty()) return "/";
  return beginningOf(place, kTemporaryFolders) ? std::nullopt : beginningOf(place, kSystemFolders);
}

bool isScratchRoot(const std::string& root) {
  return !goesUp(root) && (beginningOf(root, kTemporaryFolders) || beginningOf(root, kRootVariables));
}

}  // namespace image_script
