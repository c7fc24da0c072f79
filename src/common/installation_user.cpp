#include "common/installation_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/accounts.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

namespace installation {
namespace {

// Who we are and who owns a folder are asked of the kernel itself. fakeroot, under which a build's steps run, tells its
// programs through the C library that they are root and that every file is root's.

constexpr std::string_view kLinkRefused =
    " is a link, which no installation's folder may be; put the folder itself there";

uid_t effectiveUser() { return static_cast<uid_t>(::syscall(SYS_geteuid)); }

User named(uid_t uid, gid_t gid) {
  User user{.uid = uid, .gid = gid, .name = std::nullopt};
  if (uid == 0)
    user.name = "root";
  else if (const std::optional<accounts::Account> account = accounts::byId(uid))
    user.name = account->name;
  return user;
}

/// Whether the kernel shows the owner as the id that stands for one whom our namespace of users does not map, as root's
/// folders show to a build's steps, whose namespace maps the build's user alone. Whose such a folder is cannot be told
/// here; the build that made the namespace looked at the way from outside it before it started the steps.
bool unmappedHere(uid_t uid) {
  const std::optional<std::string> overflow = readFileIfThere("/proc/sys/kernel/overflowuid");
  if (!overflow || text::cat(uid, '\n') != *overflow) return false;
  const std::optional<std::string> map = readFileIfThere("/proc/self/uid_map");
  if (!map) return false;
  std::istringstream ranges(*map);
  for (std::uint64_t inner = 0, outer = 0, count = 0; ranges >> inner >> outer >> count;)
    if (uid >= inner && uid - inner < count) return false;
  return true;
}

/// Who is asking, by name where this machine knows one.
std::string caller() { return named(effectiveUser(), 0).said(); }

std::string ownerOf(const struct statx& folder) { return named(folder.stx_uid, folder.stx_gid).said(); }

/// The kind and owner of what the descriptor holds.
struct statx lookAt(const FileDescriptor& opened, const std::filesystem::path& path) {
  struct statx found {};
  if (::syscall(SYS_statx, opened.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID, &found) !=
      0)
    throwSystemError("cannot look at " + path.native());
  return found;
}

/// What a caller who may not look at the path is told: whose the folder is that keeps it out.
std::string closedBy(const std::filesystem::path& path, const std::filesystem::path& closed,
                     const struct statx& found) {
  return text::cat(path.native(), " cannot be looked at by ", caller(), ", since ", closed.native(),
                   " is closed to it; it is the folder of ", ownerOf(found));
}

/// Opens the name below the folder without following a link, and looks at what it opened; nothing where the name is
/// not there, or where what is above it is no folder. An O_PATH descriptor needs no right to read the folder, only to
/// pass through the one above it. A link is refused: what it leads to is not what was looked at.
std::optional<Folder> openBelow(const Folder& above, const std::string& name) {
  Folder folder{.path = above.path / name,
                .opened = FileDescriptor(::openat(above.opened.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
  if (!folder.opened && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (!folder.opened && errno == EACCES) throw Refused(closedBy(folder.path, above.path, above.found));
  if (!folder.opened) throwSystemError("cannot look at " + folder.path.native());
  folder.found = lookAt(folder.opened, folder.path);
  if (S_ISLNK(folder.found.stx_mode)) throw Refused(text::cat(folder.path.native(), kLinkRefused));
  return folder;
}

/// The root, opened from / one folder at a time, so that a link put anywhere on the way since the scripts resolved the
/// root, above it too, is refused rather than followed; nothing where the root is no folder. A root that could not be
/// resolved is taken as it is spelt, from the working folder where it is relative.
std::optional<Folder> openRoot(const std::filesystem::path& root) {
  const char* start = root.is_absolute() ? "/" : ".";
  Folder folder{.path = root.is_absolute() ? "/" : "",
                .opened = FileDescriptor(::open(start, O_PATH | O_DIRECTORY | O_CLOEXEC))};
  if (!folder.opened) throwSystemError(text::cat("cannot look at ", start));
  folder.found = lookAt(folder.opened, folder.path);
  for (const std::filesystem::path& name : root.relative_path()) {
    if (name.empty() || name == ".") continue;
    std::optional<Folder> below = openBelow(folder, name);
    if (!below || !S_ISDIR(below->found.stx_mode)) return std::nullopt;
    folder = std::move(*below);
  }
  return folder;
}

/// QMROOT, opt and opt/Dizedared, as far as they are there. Each is opened from the one before, so that what is looked
/// at is what was opened, whatever is put in a place meanwhile.
std::vector<Folder> wayDown(const std::filesystem::path& root) {
  std::vector<Folder> way;
  std::optional<Folder> top = openRoot(root);
  if (!top) return way;
  way.push_back(std::move(*top));
  for (const char* name : {"opt", "Dizedared"}) {
    std::optional<Folder> below = openBelow(way.back(), name);
    if (!below) break;
    if (!S_ISDIR(below->found.stx_mode)) throw Refused(below->path.native() + " is not a folder");
    way.push_back(std::move(*below));
  }
  return way;
}

/// A word of the command as the shell reads it back.
std::string shellQuoted(std::string_view word) {
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-") ==
          std::string_view::npos) {
    return std::string(word);
  }
  return text::cat('\'', text::replaceAll(std::string(word), "'", R"('\'')"), '\'');
}

/// What runs the command as the owner. runuser takes an account's name, and a user without an account has none, so
/// that one is started by its ids with setpriv, with the installation's group and no others, as the folder gives them;
/// a folder that root gave to the id alone keeps root's group, which the user is not given, and then it has nogroup, as
/// the scripts start it.
std::string runAs(const User& owner, std::span<char* const> command) {
  const std::string group = owner.gid == 0 ? std::string("nogroup") : text::cat(owner.gid);
  std::string line = owner.name ? text::cat("runuser -u ", shellQuoted(*owner.name), " --")
                                : text::cat("setpriv --reuid=", owner.uid, " --regid=", group, " --clear-groups --");
  for (const char* word : command) line += ' ' + shellQuoted(text::orEmpty(word));
  return line;
}

}  // namespace

std::string User::said() const { return name ? *name : text::cat("user ", uid); }

std::optional<Opened> openedBelow(const std::filesystem::path& root) {
  std::vector<Folder> way = wayDown(root);
  if (way.empty()) return std::nullopt;
  // Before the first install, QMROOT is the folder whose owner the installation is.
  const Folder& folder = way.size() == 3 ? way.back() : way.front();
  const User owner = named(folder.found.stx_uid, folder.found.stx_gid);
  for (const Folder& step : way) {
    if (step.found.stx_uid == 0 || step.found.stx_uid == owner.uid || unmappedHere(step.found.stx_uid)) continue;
    throw Refused(text::cat(step.path.native(), " is the folder of ", ownerOf(step.found), ", who could put another in",
                            " the place of the installation of ", owner.said(), "; give it to ", owner.said()));
  }
  // Where everybody may write, anybody may move what is there, unless the sticky bit leaves that to its owner.
  for (const Folder& step : way) {
    if ((step.found.stx_mode & S_IWOTH) == 0 || (step.found.stx_mode & S_ISVTX) != 0) continue;
    throw Refused(text::cat(step.path.native(), ", in which everybody may write, is a folder where anybody could put ",
                            "another in the place of the installation of ", owner.said(),
                            "; take the right to write from others, or give the folder the sticky bit"));
  }
  return Opened{.way = std::move(way), .user = owner};
}

std::optional<User> user() {
  const std::optional<std::string> root = paths::rootForChildren();
  // A root of "/" names the real installation too.
  if (!root || root->empty()) {
    if (std::filesystem::exists(paths::rooted("/opt/Dizedared"))) return named(0, 0);
    return std::nullopt;
  }
  const std::optional<Opened> opened = openedBelow(*root);
  if (!opened) return std::nullopt;
  return opened->user;
}

void enter(std::span<char* const> command) {
  paths::settleRoot();
  const std::optional<User> owner = user();
  if (!owner || effectiveUser() == owner->uid) return;
  const std::string said = owner->said();
  std::string refusal =
      text::cat(paths::rooted("/opt/Dizedared").native(), " is the installation of ", said, "; run it as ", said);
  // Only root can start it as another user.
  if (effectiveUser() == 0) refusal += ": " + runAs(*owner, command);
  throw Refused(refusal);
}

void enterOrEnd(std::span<char* const> command) {
  try {
    enter(command);
  } catch (const std::exception& error) {
    std::cerr << text::orEmpty(command.empty() ? nullptr : command.front()) << ": " << error.what() << '\n';
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace installation
