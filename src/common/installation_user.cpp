#include "common/installation_user.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

/// Whether the id of a named entry of an ACL is one that our namespace of users does not map: the kernel shows such an
/// id there as no id at all, where it shows a file's owner as the overflow user, and no account can have that one.
bool unmappedInAcl(std::uint32_t id) { return id == static_cast<std::uint32_t>(ACL_UNDEFINED_ID); }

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

constexpr const char* kAccessAcl = "system.posix_acl_access";
/// The ACL that a folder gives what is made in it as its access ACL.
constexpr const char* kDefaultAcl = "system.posix_acl_default";

/// The entries of the folder's access or default ACL, read from the descriptor that was opened: none where it has no
/// such ACL, or where its file system keeps none. An O_PATH descriptor gives no extended attribute itself, but the link
/// that /proc shows for it leads to what it opened; without /proc, the folder is opened again from it, which needs the
/// right to read it.
std::vector<posix_acl_xattr_entry> aclOf(const Folder& folder, const char* kind) {
  std::vector<char> bytes;
  const auto read = [&](const auto& get) {
    for (;;) {
      const ssize_t size = get(nullptr, 0);
      if (size < 0) return size;
      bytes.resize(static_cast<std::size_t>(size));
      const ssize_t got = get(bytes.data(), bytes.size());
      if (got >= 0 || errno != ERANGE) return got;
    }
  };
  const std::string magic = text::cat("/proc/self/fd/", folder.opened.get());
  ssize_t size = read([&](char* into, std::size_t room) { return ::getxattr(magic.c_str(), kind, into, room); });
  if (size < 0 && errno == ENOENT) {
    const FileDescriptor readable(::openat(folder.opened.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!readable) throwSystemError("cannot read the ACL of " + folder.path.native() + ", where /proc is not there");
    size = read([&](char* into, std::size_t room) { return ::fgetxattr(readable.get(), kind, into, room); });
  }
  if (size < 0 && (errno == ENODATA || errno == EOPNOTSUPP)) return {};
  if (size < 0) throwSystemError("cannot read the ACL of " + folder.path.native());
  posix_acl_xattr_header header{};
  const std::size_t length = static_cast<std::size_t>(size);
  if (length >= sizeof header) std::memcpy(&header, bytes.data(), sizeof header);
  if (length < sizeof header || le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION ||
      (length - sizeof header) % sizeof(posix_acl_xattr_entry) != 0) {
    throw std::system_error(EINVAL, std::generic_category(), "cannot read the ACL of " + folder.path.native());
  }
  std::vector<posix_acl_xattr_entry> entries((length - sizeof header) / sizeof(posix_acl_xattr_entry));
  std::memcpy(entries.data(), bytes.data() + sizeof header, length - sizeof header);
  for (posix_acl_xattr_entry& entry : entries) {
    entry.e_tag = le16toh(entry.e_tag);
    entry.e_perm = le16toh(entry.e_perm);
    entry.e_id = le32toh(entry.e_id);
  }
  return entries;
}

/// Who besides the owner of a folder may write in it as a member of the group, unless the group has no member but the
/// owner, by any of the owner's names; one whose members cannot be read counts as others.
std::optional<std::string> groupWriters(gid_t gid, uid_t owner) {
  if (unmappedGroupHere(gid)) return std::nullopt;
  const std::optional<accounts::Group> group = accounts::groupById(gid);
  if (!group) return text::cat("group ", gid, ", whose members cannot be read,");
  for (const accounts::Member& member : group->members)
    if (member.id != owner) return text::cat("group ", group->name, ", with ", member.name, " in it,");
  return std::nullopt;
}

/// Who besides a folder's owner may write in it, and, where an entry of its ACL lets them, what takes that away.
struct Writers {
  std::string who;
  std::optional<std::string> entryRemoved;
};

/// Who besides the owner a named entry of the ACL, read from the folder at the path, lets write, and the setfacl that
/// takes the entry away, with its option for a default ACL: nothing where none does. Each writes within the mask, which
/// the caller has found to let them. An id that our namespace of users does not map is passed over, as the folder of
/// one is.
std::optional<Writers> namedWriters(const std::vector<posix_acl_xattr_entry>& acl, uid_t owner,
                                    const std::filesystem::path& path, std::string_view option) {
  const auto entry = [&](char kind, const std::string& named, const std::string& who) {
    const std::string spelt = text::cat(kind, ':', named);
    return Writers{
        .who = text::cat(who, ", by the entry ", spelt, " of its ", option.empty() ? "" : "default ", "ACL,"),
        .entryRemoved = text::cat("take the entry away (setfacl ", option, "-x ", spelt, ' ',
                                  text::shellQuoted(path.native()), ")")};
  };
  for (const posix_acl_xattr_entry& each : acl) {
    if ((each.e_perm & ACL_WRITE) == 0 || (each.e_tag != ACL_USER && each.e_tag != ACL_GROUP)) continue;
    if (unmappedInAcl(each.e_id)) continue;
    if (each.e_tag == ACL_USER && each.e_id != owner) {
      const User user = named(each.e_id, 0);
      return entry('u', user.name ? *user.name : text::cat(each.e_id), user.said());
    }
    if (each.e_tag != ACL_GROUP) continue;
    if (const std::optional<std::string> who = groupWriters(each.e_id, owner)) {
      const std::optional<accounts::Group> group = accounts::groupById(each.e_id);
      return entry('g', group ? group->name : text::cat(each.e_id), who->substr(0, who->size() - 1));
    }
  }
  return std::nullopt;
}

/// Who besides the folder's owner may write in the folder and so put another in the place of what is in it: nothing
/// where nobody may, or where the sticky bit leaves each entry to its owner. A group's members write as others do,
/// unless the group is the owner's alone (groupWriters). Where the folder has an ACL, what the kernel lets its entries
/// do counts as the mode's group bits do without one: a named user is another unless it is the folder's owner, a named
/// group and the owning group by the rule for groups, and each within the mask, which the mode's group bits then are.
/// An id that our namespace of users does not map is passed over, as the folder of one is.
std::optional<Writers> otherWriters(const Folder& folder) {
  const struct statx& found = folder.found;
  if ((found.stx_mode & S_ISVTX) != 0) return std::nullopt;
  if ((found.stx_mode & S_IWOTH) != 0) return Writers{.who = "everybody", .entryRemoved = std::nullopt};
  const bool maskWrites = (found.stx_mode & S_IWGRP) != 0;
  if (!maskWrites) return std::nullopt;
  const std::vector<posix_acl_xattr_entry> acl = aclOf(folder, kAccessAcl);
  if (std::optional<Writers> writers = namedWriters(acl, found.stx_uid, folder.path, "")) return writers;
  // Where there is an ACL, the owning group's own entry says what it may do, within the mask.
  const auto groupEntry = std::ranges::find(acl, ACL_GROUP_OBJ, &posix_acl_xattr_entry::e_tag);
  if (groupEntry != acl.end() && (groupEntry->e_perm & ACL_WRITE) == 0) return std::nullopt;
  if (std::optional<std::string> who = groupWriters(found.stx_gid, found.stx_uid))
    return Writers{.who = std::move(*who), .entryRemoved = std::nullopt};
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
    const std::optional<Writers> writers = otherWriters(step);
    if (!writers) continue;
    const bool everybody = writers->who == "everybody";
    const std::string remedy =
        writers->entryRemoved.value_or(text::cat("take the right to write from ", everybody ? "others" : "the group"));
    throw Refused(text::cat(step.path.native(), ", in which ", writers->who, " may write, is a folder where ",
                            everybody ? "anybody" : "they", " could put another in the place of the installation of ",
                            owner.said(), "; ", remedy, ", or give the folder the sticky bit"));
  }
  // What is still to be made of the way is made in the last folder that is there, whose default ACL is then its access
  // ACL: a named entry that lets another write there, within the default mask, is refused before anything is made.
  if (way.hasInstallation()) return;
  const Folder& last = way.steps.back();
  const std::vector<posix_acl_xattr_entry> given = aclOf(last, kDefaultAcl);
  const auto writes = [&](short tag) {
    const auto found = std::ranges::find(given, tag, &posix_acl_xattr_entry::e_tag);
    return found != given.end() && (found->e_perm & ACL_WRITE) != 0;
  };
  std::optional<Writers> writers;
  if (writes(ACL_OTHER)) {
    writers = Writers{.who = "everybody, by its default ACL,",
                      .entryRemoved = text::cat("take the right to write from others (setfacl -d -m o::r-x ",
                                                text::shellQuoted(last.path.native()), ")")};
  } else if (writes(ACL_MASK)) {
    writers = namedWriters(given, owner.uid, last.path, "-d ");
  }
  if (!writers) return;
  throw Refused(text::cat(last.path.native(), ", in which ", writers->who,
                          " may write in each folder that is made there, is a folder below which ",
                          writers->who.starts_with("everybody") ? "anybody" : "they", " could put another in the ",
                          "place of the installation of ", owner.said(), "; ", *writers->entryRemoved,
                          " before the installation is made"));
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
    // Opened where it stands, so that its ACL is read from what was looked at.
    Folder folder{.path = met.path,
                  .opened = FileDescriptor(::open(met.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
    if (!folder.opened && errno != ENOENT && errno != ENOTDIR) throwSystemError("cannot look at " + met.path);
    if (folder.opened) folder.found = lookAt(folder.opened, met.path);
    if (!folder.opened || !S_ISDIR(folder.found.stx_mode)) throw Refused(changed(met.path) + advice);
    if (!isOwners(folder.found, owner)) {
      throw Refused(text::cat(met.path, ", on the way to ", spelling, ", is the folder of ", ownerOf(folder.found),
                              ", who could change where that leads", advice));
    }
    if (const std::optional<Writers> writers = otherWriters(folder)) {
      throw Refused(text::cat(met.path, ", on the way to ", spelling, ", is a folder in which ", writers->who,
                              " may write without the sticky bit, who could change where that leads",
                              writers->entryRemoved ? "; " + *writers->entryRemoved + ", or" : ";",
                              " name the installation by its own path, ", root));
    }
  }
}

/// What runs the command as the owner. runuser takes an account's name, and a user without an account has none, so
/// that one is started by its ids with setpriv, with the installation's group and no others, as the folder gives them;
/// a folder that root gave to the id alone keeps root's group, which the user is not given, and then it has nogroup, as
/// the scripts start it.
std::string runAs(const User& owner, std::span<char* const> command) {
  const std::string group = owner.gid == 0 ? std::string("nogroup") : text::cat(owner.gid);
  std::string line = owner.name ? text::cat("runuser -u ", text::shellQuoted(*owner.name), " --")
                                : text::cat("setpriv --reuid=", owner.uid, " --regid=", group, " --clear-groups --");
  // Pasted where QMROOT is not set, as in another shell, it acts on the same installation.
  if (const std::optional<std::string> root = paths::rootForChildren(); root && !root->empty())
    line += " env " + text::shellQuoted("QMROOT=" + *root);
  for (const char* word : command) line += ' ' + text::shellQuoted(text::orEmpty(word));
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

std::optional<User> userOf(const std::string& spelling, const std::string& taken) {
  if (spelling.empty()) {
    if (std::filesystem::exists(taken + "/opt/Dizedared")) return named(0, 0);
    return std::nullopt;
  }
  const paths::Resolution way = paths::resolve(spelling);
  // What is judged is the way to the root that the caller works in, which was resolved before: where the spelling
  // leads elsewhere now, a link on it was changed meanwhile, and what this resolution met is not what that one
  // followed.
  if (way.path != taken) {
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

std::optional<User> user() {
  return userOf(std::string(text::orEmpty(std::getenv("QMROOT"))), paths::rooted("").native());
}

void make(const std::filesystem::path& root) {
  const User caller = named(effectiveUser(), 0);
  // What stands on the way, or what would be made in it, is refused before anything is made.
  openedBelow(root);
  Folder above{.path = "/", .opened = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC))};
  if (!above.opened) throwSystemError("cannot look at /");
  for (const std::filesystem::path& name : root.relative_path()) {
    Folder step{.path = above.path / name, .opened = {}};
    const auto open = [&] {
      step.opened = FileDescriptor(::openat(above.opened.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    };
    open();
    if (!step.opened && errno == ENOENT) {
      // mkdirat makes nothing through a link that another put in its place since the look.
      if (::mkdirat(above.opened.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        throw Refused(text::cat("cannot make ", step.path.native(), ": ", std::strerror(errno)));
      open();
    }
    if (!step.opened) {
      const int error = errno;
      openedBelow(root);
      throw Refused(text::cat("cannot make ", step.path.native(), ": ", std::strerror(error)));
    }
    step.found = lookAt(step.opened, step.path.native());
    // Gone into only where nobody else may then move it; what stands there otherwise is refused as the way is.
    if (!S_ISDIR(step.found.stx_mode) || !isOwners(step.found, caller)) {
      openedBelow(root);
      throw Refused(text::cat("cannot make ", step.path.native(), ", where ", ownerOf(step.found),
                              " has put another thing since it was looked at"));
    }
    above = std::move(step);
  }
  const std::optional<Opened> made = openedBelow(root);
  if (made && made->user.uid != caller.uid) {
    throw Refused(text::cat((root / "opt/Dizedared").native(), " was made by ", made->user.said(),
                            " as it was looked at; run it as ", made->user.said()));
  }
}

void enter(std::span<char* const> command) {
  // The way is judged as it was spelled, before the resolved root takes the spelling's place.
  const std::string spelling(text::orEmpty(std::getenv("QMROOT")));
  paths::settleRoot();
  const std::optional<User> owner = userOf(spelling, paths::rooted("").native());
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
