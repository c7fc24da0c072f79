// A lock on a file that keeps a thing to one program at a time: var/qmjobd.lock the queue to one job daemon, and
// var/install.lock an installation to one install, which every build of it shares while it runs.
//
// It is an flock on the file's descriptor, so it lasts exactly as long as the program that holds it, however that
// ends, which a file that named the process would not. Nothing that the program starts inherits it, unless it is
// opened for them: a lock taken on a descriptor that others have belongs to that open file, and lasts for as long as
// any process that has it open, as install's lasts for as long as its steps.
//
// Others may touch the folder of the locks, so a lock is opened without waiting on what stands in its place, and
// whatever is no file there is refused by name.
//
// flock grants a new shared lock while somebody waits to take it alone, so a lock that many share and one takes alone
// has a gate in front of it, var/install.gate, which install takes alone first and every build passes through: a build
// that starts while install waits waits for the install, and install waits only for the builds that had begun.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/files.h"

/// The mode that var/install.lock and its gate are made with. Whoever may open a lock may take it, and one taken alone
/// holds up every build, so it is for the installation's own user alone, as the repository is.
inline constexpr mode_t kInstallLockMode = 0600;

/// What stands in the place of a lock and is no file, named as what it is: the lock is made anew once it is removed.
class NotALock : public NotAFile {
 public:
  NotALock(const std::filesystem::path& path, const struct stat& found);
};

/// A process that holds a lock on the file, or waits for one, as the kernel tells it in /proc/locks.
struct LockHolder {
  pid_t process = 0;
  bool alone = false;
  bool waits = false;
  auto operator<=>(const LockHolder&) const = default;
};

/// Who holds an flock on the file or folder, or waits for one, but this program, each once, also while others take and
/// let go of locks on other files as it looks. A process of another pid namespace is not shown, and one that a lock was
/// given to is shown by the process that took it. Throws std::system_error.
std::vector<LockHolder> lockHolders(const std::filesystem::path& path);

/// The file of a lock, opened and made as a LockFile's is, on a descriptor that the programs that this one starts
/// inherit, so that a lock taken on it lasts for as long as any of them has it open. Throws std::system_error.
FileDescriptor openInheritedLock(const std::filesystem::path& path, mode_t mode);

class LockFile {
 public:
  /// Opens the file, and makes it with the mode where it is missing. A lock needs no more than reading, so a file that
  /// another user made opens too, where its mode lets. What is no file in its place (a link, a folder, a FIFO, a
  /// socket, a device) is refused by name with NotALock, without following or waiting on it. Throws
  /// std::system_error.
  LockFile(std::filesystem::path path, mode_t mode);
  /// The file as the descriptor has it open, which must be that file. Throws std::system_error.
  LockFile(std::filesystem::path path, FileDescriptor given);

  /// Takes the lock, unless somebody holds it: then it returns false. Throws std::system_error.
  bool takeIfFree();
  /// Takes the lock, waiting for as long as somebody holds it. Throws std::system_error.
  void take();
  /// Shares the lock with others who share it, unless somebody holds it alone: then it returns false. Throws
  /// std::system_error.
  bool shareIfFree();
  /// Shares the lock, waiting for as long as somebody holds it alone. Throws std::system_error.
  void share();

  /// Who holds a lock on the file, or waits for one, but this program, as lockHolders tells. Throws
  /// std::system_error.
  std::vector<LockHolder> holders() const { return lockHolders(path_); }

 private:
  bool lockIfFree(int how);
  void lock(int how);

  std::filesystem::path path_;
  FileDescriptor file_;
};
