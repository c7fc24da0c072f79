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

/// One folder on the way from QMROOT to the installation's, as it was opened and looked at.
struct Step {
  std::filesystem::path path;
  FileDescriptor folder;
  struct statx found {};
};

/// Opens the name below the folder without following a link, and looks at what it opened; nothing where the name is
/// not there. An O_PATH descriptor needs no right to read the folder, only to pass through the one above it.
std::optional<Step> openBelow(const Step& above, const std::string& name) {
  Step step{.path = above.path / name,
            .folder = FileDescriptor(::openat(above.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
  if (!step.folder && errno == ENOENT) return std::nullopt;
  if (!step.folder && errno == EACCES) throw Refused(closedBy(step.path, above.path, above.found));
  if (!step.folder) throwSystemError("cannot look at " + step.path.native());
  step.found = lookAt(step.folder, step.path);
  if (S_ISLNK(step.found.stx_mode)) {
    throw Refused(text::cat(step.path.native(), kLinkRefused));
  }
  if (!S_ISDIR(step.found.stx_mode)) throw Refused(step.path.native() + " is not a folder");
  return step;
}

/// Why the caller may not look at the root: the nearest folder above it that the caller may look at is the one that
/// is closed to it.
std::string closedAbove(const std::filesystem::path& root) {
  for (std::filesystem::path folder = root.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    struct statx found {};
    if (::syscall(SYS_statx, AT_FDCWD, folder.c_str(), 0, STATX_UID, &found) != 0) continue;
    return closedBy(root, folder, found);
  }
  return text::cat(root.native(), " cannot be looked at by ", caller());
}

/// QMROOT, opt and opt/Dizedared, as far as they are there. Each is opened from the one before, so that what is looked
/// at is what was opened, whatever is put in a place meanwhile.
std::vector<Step> wayDown(const std::string& root) {
  std::vector<Step> way;
  Step top{.path = root, .folder = FileDescriptor(::open(root.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
  if (!top.folder && (errno == ENOENT || errno == ENOTDIR)) return way;
  if (!top.folder && errno == EACCES) throw Refused(closedAbove(root));
  if (!top.folder) throwSystemError("cannot look at " + root);
  top.found = lookAt(top.folder, top.path);
  // The root was resolved as the scripts resolve it, links and all: a link there now was put there since.
  if (S_ISLNK(top.found.stx_mode)) throw Refused(text::cat(root, kLinkRefused));
  if (!S_ISDIR(top.found.stx_mode)) return way;
  way.push_back(std::move(top));
  for (const char* name : {"opt", "Dizedared"}) {
    std::optional<Step> below = openBelow(way.back(), name);
    if (!below) break;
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

User named(uid_t uid, gid_t gid) {
  User user{.uid = uid, .gid = gid, .name = std::nullopt};
  if (uid == 0)
    user.name = "root";
  else if (const std::optional<accounts::Account> account = accounts::byId(uid))
    user.name = account->name;
  return user;
}

std::string User::said() const { return name ? *name : text::cat("user ", uid); }

std::optional<User> user() {
  const std::optional<std::string> root = paths::rootForChildren();
  // A root of "/" names the real installation too.
  if (!root || root->empty()) {
    if (std::filesystem::exists(paths::rooted("/opt/Dizedared"))) return named(0, 0);
    return std::nullopt;
  }
  const std::vector<Step> way = wayDown(*root);
  if (way.empty()) return std::nullopt;
  // Before the first install, QMROOT is the folder whose owner the installation is.
  const Step& folder = way.size() == 3 ? way.back() : way.front();
  const User owner = named(folder.found.stx_uid, folder.found.stx_gid);
  for (const Step& step : way) {
    if (step.found.stx_uid == 0 || step.found.stx_uid == owner.uid || unmappedHere(step.found.stx_uid)) continue;
    throw Refused(text::cat(step.path.native(), " is the folder of ", ownerOf(step.found), ", who could put another in",
                            " the place of the installation of ", owner.said(), "; give it to ", owner.said()));
  }
  // Where everybody may write, anybody may move what is there, unless the sticky bit leaves that to its owner.
  for (const Step& step : way) {
    if ((step.found.stx_mode & S_IWOTH) == 0 || (step.found.stx_mode & S_ISVTX) != 0) continue;
    throw Refused(text::cat(step.path.native(), ", in which everybody may write, is a folder where anybody could put ",
                            "another in the place of the installation of ", owner.said(),
                            "; take the right to write from others, or give the folder the sticky bit"));
  }
  return owner;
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
