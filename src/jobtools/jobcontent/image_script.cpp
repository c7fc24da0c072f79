/*
 * Builds single lines of the image script and judges whether a root may be written to. A word in
 * such a line is read twice: first as here-document text, where the shell expands variables, and
 * then as part of a command, where quotes count. The command builders therefore combine escaping
 * for the first reading with quoting for the second, and leave only the root open to expansion.
 */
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

// Whole components are compared: "/a/../b" goes up, but "/a..b" does not.
bool goesUp(std::string_view root) { return std::ranges::count(text::split(root, '/'), "..") > 0; }

std::string withinHereDocument(std::string_view word) {
  std::string escaped;
  for (const char c : word) {
    // These three stay special in an unquoted here-document. "a$b" is written as "a\$b" and read
    // back as "a$b".
    if (c == '$' || c == '`' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

/// No quoting can carry a line end through a line of the here-document.
bool holdsLineEnd(std::string_view word) { return word.find_first_of("\n\r") != std::string_view::npos; }

std::string quoted(std::string_view word) { return escapeAndWrapSingleQuote(std::string(word)); }

/// A path of the image, as one word in which only the root is expanded.
std::string placeBelow(std::string_view root, std::string_view path) {
  // The path is escaped before the root is joined to it, so a "$" in the root still expands and
  // one in the path does not. The single quotes around the word do not prevent this, since quotes
  // have no effect on expansion inside a here-document.
  return quoted(joinPath(root, withinHereDocument(path)));
}

}  // namespace

std::string joinPath(std::string_view base, std::string_view directory) {
  return text::cat(base, directory.starts_with('/') ? "" : "/", directory);
}

std::string writerCommand(const std::string& program, const std::string& database, std::string_view root) {
  return text::cat(shellWord(program), " -e --db ", shellWord(database), " --prefix ", root, " -f -");
}

std::optional<std::string> linkCommand(std::string_view target, std::string_view root, std::string_view name) {
  if (holdsLineEnd(target) || holdsLineEnd(name)) return std::nullopt;
  // The target has no part to expand, so it is quoted for the command first and then escaped as a
  // whole.
  return text::cat("ln -s ", withinHereDocument(quoted(target)), " ", placeBelow(root, name));
}

std::optional<std::string> directoryCommand(std::string_view root, std::string_view path) {
  if (holdsLineEnd(path)) return std::nullopt;
  return text::cat("mkdir -m 0755 ", placeBelow(root, path));
}

std::optional<std::string_view> dangerousPart(const std::string& root) {
  if (goesUp(root)) return "..";
  // "//etc" and "/./etc" are /etc too.
  const std::string place = canonicalize_path(root);
  if (place.empty()) return "/";
  // The temporary folders must be tried first, because "/usr/tmp" and "/var/tmp" also begin with
  // the system folders "/usr" and "/var".
  return beginningOf(place, kTemporaryFolders) ? std::nullopt : beginningOf(place, kSystemFolders);
}

bool isScratchRoot(const std::string& root) {
  // The root is compared as it is spelled, so "//tmp/x" does not count as scratch.
  return !goesUp(root) && (beginningOf(root, kTemporaryFolders) || beginningOf(root, kRootVariables));
}

}  // namespace image_script
