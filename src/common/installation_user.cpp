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

/// Whether the kernel shows the id as the one that stands for an id that our namespace of users does not map, as root's
/// folders show to a build's steps, whose namespace maps the build's user alone. Whose such a folder is cannot be told
/// here; the build that made the namespace looked at the way from outside it before it started the steps.
bool unmappedHere(unsigned id, const char* overflowFile, const char* mapFile) {
  const std::optional<std::string> overflow = readFileIfThere(overflowFile);
  if (!overflow || text::cat(id, '\n') != *overflow) return false;
  const std::optional<std::string> map = readFileIfThere(mapFile);
  if (!map) return false;
  std::istringstream ranges(*map);
  for (std::uint64_t inner = 0, outer = 0, count = 0; ranges >> inner >> outer >> count;)
    if (id >= inner && id - inner < count) return false;
  return true;
}

bool unmappedHere(uid_t uid) { return unmappedHere(uid, "/proc/sys/kernel/overflowuid", "/proc/self/uid_map"); }

bool unmappedGroupHere(gid_t gid) { return unmappedHere(gid, "/proc/sys/kernel/overflowgid", "/proc/self/gid_map"); }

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

/// Who besides the folder's owner may write in the folder and so put another in the place of what is in it: nothing
/// where nobody may, or where the sticky bit leaves each entry to its owner. A group's members write as others do,
/// unless the group has no member but the owner, by any of the owner's names; one whose members cannot be read counts
/// as others.
std::optional<std::string> otherWriters(const struct statx& folder) {
  if ((folder.stx_mode & S_ISVTX) != 0) return std::nullopt;
  if ((folder.stx_mode & S_IWOTH) != 0) return "everybody";
  if ((folder.stx_mode & S_IWGRP) == 0 || unmappedGroupHere(folder.stx_gid)) return std::nullopt;
  const std::optional<accounts::Group> group = accounts::groupById(folder.stx_gid);
  if (!group) return text::cat("group ", folder.stx_gid, ", whose members cannot be read,");
  for (const accounts::Member& member : group->members)
    if (member.id != folder.stx_uid) return text::cat("group ", group->name, ", with ", member.name, " in it,");
  return std::nullopt;
}

bool isOwners(const struct statx& found, const User& owner) {
  return found.stx_uid == 0 || found.stx_uid == owner.uid || unmappedHere(found.stx_uid);
}

/// Every folder on the way is root's or the owner's, and nobody else may write in one without the sticky bit, so that
/// nobody else can put another folder in the place of one that was looked at, from / down.
void checkWay(const Way& way, const std::string& root, const User& owner, bool made) {
  for (std::size_t at = 0; at < way.steps.size(); ++at) {
    const Folder& step = way.steps[at];
    if (isOwners(step.found, owner)) continue;
    throw Refused(otherUsersFolder(step, at >= way.root, made, root, owner));
  }
  for (const Folder& step : way.steps) {
    const std::optional<std::string> writers = otherWriters(step.found);
    if (!writers) continue;
    throw Refused(text::cat(step.path.native(), ", in which ", *writers, " may write, is a folder where ",
                            *writers == "everybody" ? "anybody" : "they", " could put another in the place of the ",
                            "installation of ", owner.said(), "; take the right to write from ",
                            *writers == "everybody" ? "others" : "the group", ", or give the folder the sticky bit"));
  }
}

/// Why the link may not be followed on the way to the installation of the owner; nothing where it may. A link of root's
/// in a folder of root's leads where root chose, and the owner's where the owner could go anyway, so long as all that
/// it leads to is the owner's; in a folder where others may make links and not move them (the sticky bit), only root's
/// and the folder owner's are followed, as the kernel follows them, and the caller's own.
std::optional<std::string> whyNotFollowed(const paths::Met& link, const struct statx& found, const struct statx& folder,
                                          const User& owner) {
  const uid_t maker = found.stx_uid;
  if (unmappedHere(maker)) return std::nullopt;
  if ((folder.stx_mode & S_ISVTX) != 0 && maker != 0 && maker != folder.stx_uid && maker != effectiveUser()) {
    return text::cat("in ", link.folder, ", where anybody may make a link, only those of root's",
                     folder.stx_uid == 0 ? "" : text::cat(" and of ", ownerOf(folder), "'s"), " are followed");
  }
  if (maker == 0) {
    if (folder.stx_uid == 0 || unmappedHere(folder.stx_uid)) return std::nullopt;
    return text::cat("it lies in a folder of ", ownerOf(folder), "'s, who could put another in its place");
  }
  if (maker != owner.uid) {
    return owner.uid == 0 ? std::string("on the way to an installation of root's only root's links are followed")
                          : text::cat("on the way to the installation of ", owner.said(),
                                      " only links of root's and of ", owner.said(), "'s are followed");
  }
  const std::optional<struct statx> end = lookInPlace(link.leadsTo);
  if (!end || end->stx_uid == owner.uid || unmappedHere(end->stx_uid)) return std::nullopt;
  return text::cat("what it leads to is ", ownerOf(*end), "'s, not ", owner.said(), "'s");
}

/// What is said of a link or folder of the way that is no longer what the way's resolution met there.
std::string changed(const std::string& path) { return path + " changed as the way to it was followed"; }

/// Every link and folder that the spelling of the root met on its way to the installation of the owner, judged before
/// it was followed: whoever made a link there, or may change a folder there, chose where the way leads.
void checkSpelledWay(const std::string& spelling, const paths::Resolution& way, const User& owner) {
  const std::string root = way.path.empty() ? "/" : way.path;
  const std::string advice = "; name the installation by its own path, " + root;
  for (const paths::Met& met : way.met) {
    if (!met.link) continue;
    const std::optional<struct statx> found = lookInPlace(met.path);
    const std::optional<struct statx> folder = lookInPlace(met.folder);
    if (!found || !S_ISLNK(found->stx_mode) || !folder) throw Refused(changed(met.path) + advice);
    if (const std::optional<std::string> why = whyNotFollowed(met, *found, *folder, owner))
      throw Refused(
          text::cat(met.path, " is a link of ", ownerOf(*found), " to ", met.leadsTo, ", and ", *why, advice));
  }
  for (const paths::Met& met : way.met) {
    if (met.link) continue;
    const std::optional<struct statx> found = lookInPlace(met.path);
    if (!found || !S_ISDIR(found->stx_mode)) throw Refused(changed(met.path) + advice);
    if (!isOwners(*found, owner)) {
      throw Refused(text::cat(met.path, ", on the way to ", spelling, ", is the folder of ", ownerOf(*found),
                              ", who could change where that leads", advice));
    }
    if (const std::optional<std::string> writers = otherWriters(*found)) {
      throw Refused(text::cat(met.path, ", on the way to ", spelling, ", is a folder in which ", *writers,
                              " may write without the sticky bit, who could change where that leads", advice));
    }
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

namespace {

/// Whose the installation is that QMROOT, so spelled, names, by the rule of user().
std::optional<User> userOf(const std::string& spelling) {
  if (spelling.empty()) {
    if (std::filesystem::exists(paths::rooted("/opt/Dizedared"))) return named(0, 0);
    return std::nullopt;
  }
  const paths::Resolution way = paths::resolve(spelling);
  // What is judged is the way to the root that the program works in, which was resolved before: where the spelling
  // leads elsewhere now, a link on it was changed meanwhile, and what this resolution met is not what that one
  // followed.
  if (const std::string taken = paths::rooted("").native(); way.path != taken) {
    throw Refused(
        text::cat(changed(spelling), "; name the installation by its own path, ", taken.empty() ? "/" : taken));
  }
  // A root of "/" names the real installation too, which is root's.
  std::optional<User> owner;
  if (way.path.empty()) {
    if (std::filesystem::exists("/opt/Dizedared")) owner = named(0, 0);
  } else if (const std::optional<Opened> opened = openedBelow(way.path)) {
    owner = opened->user;
  }
  // Before the installation is made, whoever makes it follows the way.
  checkSpelledWay(spelling, way, owner ? *owner : named(effectiveUser(), 0));
  return owner;
}

}  // namespace

std::optional<User> user() { return userOf(std::string(text::orEmpty(std::getenv("QMROOT")))); }

void enter(std::span<char* const> command) {
  // The way is judged as it was spelled, before the resolved root takes the spelling's place.
  const std::string spelling(text::orEmpty(std::getenv("QMROOT")));
  paths::settleRoot();
  const std::optional<User> owner = userOf(spelling);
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
