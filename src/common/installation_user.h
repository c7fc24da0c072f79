// Whose an installation is, and who a program that works in it runs as.
//
// What a program makes in an installation belongs to the installation's user, whoever runs the program. That follows
// from who the program is, not from a list of the files that it makes: root, started in an installation that another
// user owns, takes that user's ids and groups as its first step, before it opens or makes anything there, and from
// then on runs exactly as that user would have (the user's rootless build, logs, job queue and locks). Anybody else who
// is not the installation's user is refused by name, before anything is made, since what they made would keep the
// user out. Nothing that the programs do there needs root: a build that is not root's records its image's devices in
// the archive, and makes none.
//
// The installation's user owns the installation's folder, QMROOT/opt/Dizedared, below which every program works and
// which install makes first; before the first install has made it, QMROOT itself, in which install makes it. Only these
// two: a folder above them is where the installation lies, not whose it is (the temporary folder, a home), and an
// installation that root made is root's, wherever it lies. The real installation, with QMROOT unset, is root's, whoever
// owns its folders, since install makes its accounts, which only root may.
//
// The clients (qmsh, qmvm) make nothing in an installation and act for whoever runs them, as the service sees by their
// connection: they keep the caller's identity, and take no part in this.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace installation {

/// The user whose installation QMROOT names, and that user's group, as a program that runs there takes them.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
  /// The account's name, where this machine knows one; its groups are taken from it.
  std::optional<std::string> name;
  /// The account's home, which a program that becomes the user takes as HOME, where root's would be closed to it.
  std::optional<std::string> home;
  /// The account's name, or "user UID".
  std::string said() const;
};

/// What a user who is neither root nor the installation's user is told.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Whose the installation is: root for the real one, and nobody's where neither folder is there yet, as before a first
/// install or where QMROOT names a folder by mistake, which the program then says. Throws std::system_error where a
/// folder cannot be looked at.
std::optional<User> user();

/// A program's first step, while it has one thread: settles the root (paths::settleRoot), and then, run by root in the
/// installation of another user, becomes that user, groups first, then group, then user, each checked; run by anybody
/// else who is not the installation's user, refuses with Refused. Throws std::system_error otherwise.
void enter();

/// enter() where a failure or a refusal says why, after the program's name, and ends the program with status 1.
void enterOrEnd(std::string_view program);

}  // namespace installation
