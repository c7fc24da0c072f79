// Whose an installation is, and who may run a program in it.
//
// What a program makes in an installation belongs to the installation's user, because that user runs it. A program
// never changes who it is once it has started: what its starter gave it (working folder, environment, descriptors, a
// process that is not dumpable) would stay, and its binary, the owner's file, would already have run as the starter.
// So, as a server that others trust refuses root, a program in the installation of another user refuses anybody who is
// not that user, root too, before it opens or makes anything there, and says the command that runs it as that user.
//
// The installation's user owns the installation's folder, QMROOT/opt/Dizedared, below which every program works and
// which install makes first; before the first install has made it, QMROOT itself, in which install makes it. Whose it
// is is read from / down, folder by folder, from descriptors and without following a link, so that nobody can put
// another folder in the place of the one that was looked at: a link anywhere on the way, a folder of anybody but root
// or that user, who could move what is in it, or one in which anybody else may write without the sticky bit, is refused
// by name. So an installation that root made in a user's home is refused as one in that user's hands, and before
// QMROOT is made, the way to it is read for whoever would make it. The way as QMROOT spells it is judged as well, name
// by name, since whoever made a link on it chose where it leads: a link is followed only where it is root's in a folder
// of root's, or the installation user's and all it leads to is theirs too, and in a folder with the sticky bit only
// where it is root's, the folder owner's or the caller's; a folder that the spelling passes through is judged as those
// of the way are. A group's members are others, unless the group has no member but the folder's owner. The real
// installation, with QMROOT unset, is root's, whoever owns its folders, since install makes its accounts, which only
// root may.
//
// The clients (qmsh, qmvm) make nothing in an installation and act for whoever runs them, as the service sees by their
// connection: they take no part in this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/files.h"

namespace installation {

/// The user whose installation QMROOT names.
struct User {
  uid_t uid = 0;
  /// The group of the installation's folder, which a user without an account is started with.
  gid_t gid = 0;
  /// The account's name, where this machine knows one.
  std::optional<std::string> name;
  /// The account's name, or "user UID".
  std::string said() const;
};

/// The user of the ids, by the name of the account where this machine has one.
User named(uid_t uid, gid_t gid);

/// Why a program may not run in the installation, said by name.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A folder on the way down to the installation, as it was opened (O_PATH, without following a link) and looked at.
struct Folder {
  std::filesystem::path path;
  FileDescriptor opened;
  struct statx found {};
};

/// The installation below a root, as it was opened: what root changes there goes through these descriptors alone, since
/// the owner may put a link or another folder in the place of any path that was looked at.
struct Opened {
  /// The root, its opt and opt/Dizedared, as far as they are there.
  std::vector<Folder> way;
  User user;
};

/// The installation below ROOT, a resolved path, opened from / one folder at a time without following a link, and whose
/// it is by the rule of user(); nothing where the root is no folder. Throws as user() does.
std::optional<Opened> openedBelow(const std::filesystem::path& root);

/// Whose the installation is: root for the real one, and nobody's where neither folder is there yet, as before a first
/// install or where QMROOT names a folder by mistake, which the program then says. Throws Refused for a link or
/// another user's folder on the way from /, also to a QMROOT that the caller would make, and for a folder that the
/// caller may not look at.
std::optional<User> user();

/// Whose the installation is below ROOT, a path that the caller resolved from SPELLING, as QMROOT spells it (empty for
/// /, and both empty where QMROOT is unset), by the rule of user(): the way as it was spelled is judged too, and a
/// spelling that leads elsewhere now is refused as changed.
std::optional<User> userOf(const std::string& spelling, const std::string& root);

/// Makes ROOT, a resolved path, where it is missing, one folder at a time below the one before, as whoever runs the
/// program, who then owns it: each is gone into only once it is root's, the caller's or an unmapped user's, and what
/// stands there otherwise is refused by name, as user() refuses it, before anything is made in it. Throws Refused, also
/// where the installation turns out to be another's.
void make(const std::filesystem::path& root);

/// A program's first step, while it has one thread: settles the root (paths::settleRoot), and refuses with Refused,
/// before anything of the installation is opened, anybody but the installation's user, naming the command, the program
/// and its arguments as they came, that runs it as that user, with QMROOT where it was given one. Throws
/// std::system_error where the root cannot be settled.
void enter(std::span<char* const> command);

/// enter() where a failure or a refusal says why, after the program's name, and ends the program with status 1.
void enterOrEnd(std::span<char* const> command);

}  // namespace installation
