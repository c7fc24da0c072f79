// For tests that need root. Anybody else gets it from sudo or from a user namespace, where those are at hand; where
// not, such a test is skipped with its reason, so that a check that went untried is never taken for one that holds.
// Where the machine lacks the part (a device, a namespace), the test is skipped under CI too, which lists its skips;
// where only root is missing, CI, which runs as root, fails it instead. Call these in SetUp or in a fixture's
// constructor, so that the test's body is not run either way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

bool isRoot();

/// Each returns whether the test goes on, and otherwise says that `what` needs what is missing.

/// Requires that the test run as root. Where sudo asks for no password, runs the test again, alone, as root under
/// sudo, waits for it, fails the test if it fails, and returns false, as aloneInNamespaces does; the caller returns
/// then, so call it in the test's body, or in a fixture's SetUp only in a program made with qm_test(... AS_ROOT), whose
/// main runs all of it again under sudo.
bool requireRoot(std::string_view what);

/// Whether this does not run as root, but sudo would run it again as root without asking for anything, and this is not
/// such a run already.
bool sudoWouldGiveRoot();

/// Runs the command as root, under sudo with our environment, in a run that sudoWouldGiveRoot knows, and gives its
/// status. It stays the parent of sudo, which a program that changes its user is not told of when its run ends, and in
/// its group: so the interrupt that ends this process at the run's end reaches sudo, which passes it on.
int runUnderSudo(const std::vector<std::string>& command);

/// Requires root, or a user namespace in which we may be root, as `unshare -r` makes one. A chroot gives that to
/// nobody but root: there a user whom sudo would give root runs the test again as root, as requireRoot does, so call
/// it in the test's body.
bool requireUserNamespace(std::string_view what);

/// The same for a fixture's constructor or SetUp, where the test cannot be run again: it only skips. A program of such
/// tests is made with qm_test(... OR_AS_ROOT), which runs it as root where its user has no namespace and sudo allows.
bool requireUserNamespaceHere(std::string_view what);

/// Why a user namespace in which we may be root is refused to us; nothing where it is at hand, or where we are root.
std::optional<std::string> userNamespaceRefused();

/// Requires that /dev/fuse can be opened, as a file system that the test serves needs. A fresh root may have no such
/// device, and on some machines only root may open it: there a user whom sudo would give root runs the test again as
/// root.
bool requireFuse(std::string_view what);

/// Requires that another user, whom the test runs programs as in folders that it makes and opens to that user, may
/// enter the temporary folder: each folder from / down to it, as named and as its links lead, lets others search it.
/// Where one does not, as in a TMPDIR inside a home that is closed to others, the test is skipped, naming that folder.
bool requireTemporaryFolderOpenToOthers(std::string_view what);

/// The folder on the way to the temporary folder that other users may not enter, where one is: for a test of which only
/// some cases need them to.
std::optional<std::filesystem::path> temporaryFolderClosedToOthers();

/// How a test runs alone.
struct Alone {
  /// As root, which a user who is not root is in a user namespace of their own; otherwise as it is.
  bool asRoot = false;
  /// Whether it mounts file systems, which must show nowhere else.
  bool mounts = false;
  /// Whether, where the kernel gives no such namespaces, it runs here, among the machine's processes, rather than being
  /// refused.
  bool orHere = false;
};

/// For a test that looks at every process, hands out chosen process ids, or holds processes inside an exec: runs the
/// test again, as the first process of a process-id namespace and a mount namespace of its own, with a /proc that shows
/// only what runs in it. So nothing else that runs on the machine meets its looks, nor takes the ids that it hands
/// out; and everything that it starts ends with it. The processes in it still show in the machine's /proc. Returns
/// true in that run, which does the test; elsewhere waits for it, fails the test if it fails, and returns false. A test
/// as root whose user is refused the namespaces (as in a chroot) runs again under sudo first, where requireRoot would.
bool aloneInNamespaces(std::string_view what, Alone how = {});
