#include "common/installation_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "common/accounts.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

namespace installation {
namespace {

// Who we are and who owns a folder are asked of the kernel itself. fakeroot, under which a build's steps run, tells its
// programs through the C library that they are root and that every file is root's, and fakes the calls that would
// change who they are.

uid_t effectiveUser() { return static_cast<uid_t>(::syscall(SYS_geteuid)); }

/// The owner and group of the folder whose owner is the installation's user, where one of the two is there.
std::optional<struct statx> ownersFolder(const std::string& root) {
  for (const std::filesystem::path& folder : {paths::rooted("/opt/Dizedared"), std::filesystem::path(root)}) {
    struct statx found {};
    if (::syscall(SYS_statx, AT_FDCWD, folder.c_str(), 0, STATX_UID | STATX_GID, &found) == 0) return found;
    if (errno != ENOENT && errno != ENOTDIR) throwSystemError("cannot look at " + folder.native());
  }
  return std::nullopt;
}

void become(const User& owner) {
  const int grouped = owner.name ? ::initgroups(owner.name->c_str(), owner.gid) : ::setgroups(0, nullptr);
  if (grouped != 0) throwSystemError("cannot take the groups of " + owner.said());
  if (::setgid(owner.gid) != 0) throwSystemError(text::cat("cannot take the group ", owner.gid, " of ", owner.said()));
  if (::setuid(owner.uid) != 0) throwSystemError("cannot become " + owner.said());
  if (owner.home) ::setenv("HOME", owner.home->c_str(), 1);
}

}  // namespace

std::string User::said() const { return name ? *name : text::cat("user ", uid); }

std::optional<User> user() {
  const std::optional<std::string> root = paths::rootForChildren();
  // A root of "/" names the real installation too.
  if (!root || root->empty()) {
    if (std::filesystem::exists(paths::rooted("/opt/Dizedared"))) return User{.name = "root", .home = std::nullopt};
    return std::nullopt;
  }
  const std::optional<struct statx> folder = ownersFolder(*root);
  if (!folder) return std::nullopt;
  if (folder->stx_uid == 0) return User{.name = "root", .home = std::nullopt};
  User owner{.uid = folder->stx_uid, .gid = folder->stx_gid, .name = std::nullopt, .home = std::nullopt};
  // An account that this machine does not know, as one of a container's, keeps the folder's group and no others.
  if (const std::optional<accounts::Account> account = accounts::byId(owner.uid)) {
    owner.name = account->name;
    owner.gid = account->group;
    owner.home = account->home;
  }
  return owner;
}

void enter() {
  paths::settleRoot();
  const uid_t self = effectiveUser();
  const std::optional<User> owner = user();
  if (!owner || self == owner->uid) return;
  if (self == 0) return become(*owner);
  const std::string whom = owner->uid == 0 ? "root" : text::cat(owner->said(), " or as root");
  throw Refused(text::cat(paths::rooted("/opt/Dizedared").native(), " is the installation of ", owner->said(),
                          "; run it as ", whom));
}

void enterOrEnd(std::string_view program) {
  try {
    enter();
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << '\n';
    std::exit(EXIT_FAILURE);
  }
}

}  // namespace installation
