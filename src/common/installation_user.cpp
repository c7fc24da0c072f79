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

/// What a caller who may not look at the path is told: whose the folder is that keeps it out.
std::string closedBy(const std::filesystem::path& path, const std::filesystem::path& closed,
                     const struct statx& found) {
  return text::cat(path.native(), " cannot be looked at by ", caller(), ", since ", closed.native(),
                   " is closed to it; it is the folder of ", ownerOf(found));
}

/// Opens the name below the folder without following a link, and looks at what it opened; nothing where the name is
/// not there, and, where `fileIsNothing`, where it is no folder. An O_PATH descriptor needs no right to read the
/// folder, only to pass through the one above it.
std::optional<Folder> openBelow(const Folder& above, const std::string& name, bool fileIsNothing) {
  Folder step{.path = above.path / name,
              .opened = FileDescriptor(::openat(above.opened.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
  if (!step.opened && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
  if (!step.opened && errno == EACCES) throw Refused(closedBy(step.path, above.path, above.found));
  if (!step.opened) throwSystemError("cannot look at " + step.path.native());
  step.found = lookAt(step.opened, step.path.native());
  if (S_ISLNK(step.found.stx_mode)) {
    throw Refused(text::cat(step.path.native(), kLinkRefused));
  }
  if (!S_ISDIR(step.found.stx_mode) && fileIsNothing) return std::nullopt;
  if (!S_ISDIR(step.found.stx_mode)) throw Refused(step.path.native() + " is not a folder");
  return step;
}

/// Every folder from / down to the installation's, as far as they are there: the folders above QMROOT, QMROOT, opt and
/// opt/Dizedared. Each is opened from the one before, so that what is looked at is what was opened, whatever is put in
/// a place meanwhile.
struct Way {
  std::vector<Folder> steps;
  /// Where QMROOT is among the steps; the number of steps where it is not there.
  std::size_t root = 0;
  bool hasRoot() const { return root < steps.size(); }
  bool hasInstallation() const { return steps.size() == root + 3; }
};

Way wayDown(const std::filesystem::path& root) {
  Way way;
  Folder top{.path = "/", .opened = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))};
  if (!top.opened) throwSystemError("cannot look at /");
  top.found = lookAt(top.opened, top.path.native());
  way.steps.push_back(std::move(top));
  std::vector<std::string> names;
  for (const auto& name : root.relative_path()) names.push_back(name.native());
  way.root = names.size();
  names.insert(names.end(), {"opt", "Dizedared"});
  for (std::size_t at = 0; at < names.size(); ++at) {
    // No link is followed: the root was resolved as the scripts resolve it, links and all, so that one on the way to it
    // now was put there since. What stands at the root or above it and is no folder names no installation.
    std::optional<Folder> below = openBelow(way.steps.back(), names[at], at < way.root);
    if (!below) break;
    way.steps.push_back(std::move(*below));
  }
  if (way.steps.size() <= way.root) way.root = way.steps.size();
  return way;
}

/// What another user's folder on the way could do, and what to do about it. At QMROOT and below it, the folder is the
/// installation's own; above it, the installation lies in it; above a QMROOT that is not there yet, it would be made in
/// it.
std::string otherUsersFolder(const Folder& step, bool inInstallation, bool made, const std::string& root,
                             const User& owner) {
  const std::string whose =
      text::cat(step.path.native(), " is the folder of ", ownerOf(step.found), ", who could put ");
  if (!made) {
    return text::cat(whose, "another in the place of ", root, " once it is made; make ", root, " as ",
                     ownerOf(step.found), ", or name one in a folder of ", owner.said(), "'s");
  }
  if (inInstallation) {
    return text::cat(whose, "another in the place of the installation of ", owner.said(), "; give it to ",
                     owner.said());
  }
  return text::cat(whose, "another in the place of the installation of ", owner.said(),
                   "; move the installation into a folder of ", owner.said(), "'s, or give it to ",
                   ownerOf(step.found));
}

/// Every folder on the way is root's or the owner's, and one in which everybody may write has the sticky bit, so that
/// nobody else can put another folder in the place of one that was looked at, from / down.
void checkWay(const Way& way, const std::string& root, const User& owner, bool made) {
  for (std::size_t at = 0; at < way.steps.size(); ++at) {
    const Folder& step = way.steps[at];
    if (step.found.stx_uid == 0 || step.found.stx_uid == owner.uid || unmappedHere(step.found.stx_uid)) continue;
    throw Refused(otherUsersFolder(step, at >= way.root, made, root, owner));
  }
  // Where everybody may write, anybody may move what is there, unless the sticky bit leaves that to its owner.
  for (const Folder& step : way.steps) {
    if ((step.found.stx_mode & S_IWOTH) == 0 || (step.found.stx_mode & S_ISVTX) != 0) continue;
    throw Refused(text::cat(step.path.native(), ", in which everybody may write, is a folder where anybody could put ",
                            "another in the place of the installation of ", owner.said(),
                            "; take the right to write from others, or give the folder the sticky bit"));
  }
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
  // Pasted where QMROOT is not set, as in another shell, it acts on the same installation.
  if (const std::optional<std::string> root = paths::rootForChildren(); root && !root->empty())
    line += " env " + shellQuoted("QMROOT=" + *root);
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

std::optional<Opened> openedBelow(const std::filesystem::path& root) {
  Way way = wayDown(root);
  // Before the first install, QMROOT is the folder whose owner the installation is; before QMROOT is made, the one who
  // makes it will be.
  const std::optional<User> owner =
      way.hasInstallation() ? std::optional(named(way.steps.back().found.stx_uid, way.steps.back().found.stx_gid))
      : way.hasRoot()       ? std::optional(named(way.steps[way.root].found.stx_uid, way.steps[way.root].found.stx_gid))
                            : std::nullopt;
  checkWay(way, root.native(), owner ? *owner : named(effectiveUser(), 0), owner.has_value());
  if (!owner) return std::nullopt;
  way.steps.erase(way.steps.begin(), way.steps.begin() + static_cast<std::ptrdiff_t>(way.root));
  return Opened{.way = std::move(way.steps), .user = *owner};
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
