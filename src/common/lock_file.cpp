#include "common/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "common/text.h"

namespace {

/// How a lock is opened: without waiting on what stands in its place, as a pipe that nobody writes to or a device would
/// have the open wait on its other end, and without taking it for a controlling terminal.
constexpr int kOpening = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

/// The lock at the path, opened with the extra flags; one that tests false, with errno set, where the open fails.
/// Whatever is no file there is refused by name, also where it fails the open with a word of its own: a link (ELOOP),
/// a socket (ENXIO), a folder that the open would make a file in (EISDIR).
FileDescriptor openLock(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  FileDescriptor file(::open(path.c_str(), kOpening | flags, mode));
  struct stat found {};
  if (!file) {
    const int error = errno;
    if (error != ENOENT && ::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) throw NotALock(path, found);
    errno = error;
    return file;
  }
  if (::fstat(file.get(), &found) != 0) throwSystemError("cannot look at " + path.native());
  if (S_ISREG(found.st_mode)) return file;
  throw NotALock(path, found);
}

/// The file, made where it is missing: under a name of its own, with its mode, and only then under its name, so that
/// nobody opens it before it has its mode.
FileDescriptor openOrMake(const std::filesystem::path& path, mode_t mode) {
  while (true) {
    if (FileDescriptor file = openLock(path, 0)) return file;
    if (errno != ENOENT) throwSystemError("cannot open " + path.native(), path);
    const std::filesystem::path folder = path.parent_path();
    const TemporaryFile made(text::cat('.', path.filename().native()), folder);
    if (::fchmod(made.descriptor().get(), mode) != 0)
      throwSystemError("cannot set the mode of " + made.path().native());
    // Another program may have made it meanwhile, and then that one is opened. A link in its place is never followed,
    // and the open above refuses it.
    if (::link(made.path().c_str(), path.c_str()) != 0 && errno != EEXIST)
      throwSystemError("cannot make " + path.native(), path);
  }
}

/// Whether a device and inode as /proc/locks gives them, "08:01:1234", are the file's. Only the inode is compared: a
/// layered file system, as a container's, shows there the device of the file below, which stat does not give.
bool namesFile(std::string_view field, const struct stat& file) {
  const std::size_t inode = field.rfind(':');
  return inode != std::string_view::npos && text::toNumber<ino_t>(field.substr(inode + 1)) == file.st_ino;
}

}  // namespace

NotALock::NotALock(const std::filesystem::path& path, const struct stat& found)
    : NotAFile("lock", path, found, std::make_error_code(std::errc::no_lock_available)) {}

LockFile::LockFile(std::filesystem::path path, mode_t mode) : path_(std::move(path)), file_(openOrMake(path_, mode)) {}

LockFile::LockFile(std::filesystem::path path, FileDescriptor given) : path_(std::move(path)), file_(std::move(given)) {
  struct stat opened {
  }, named{};
  if (::fstat(file_.get(), &opened) != 0)
    throwSystemError(text::cat("cannot look at the descriptor of ", path_.native()));
  if (::stat(path_.c_str(), &named) != 0) throwSystemError("cannot look at " + path_.native());
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    errno = EBADF;
    throwSystemError(text::cat("descriptor ", file_.get(), " is not ", path_.native()));
  }
}

FileDescriptor openInheritedLock(const std::filesystem::path& path, mode_t mode) {
  FileDescriptor file = openOrMake(path, mode);
  if (::fcntl(file.get(), F_SETFD, 0) != 0) throwSystemError("cannot hand on " + path.native());
  return file;
}

bool LockFile::takeIfFree() { return lockIfFree(LOCK_EX); }

void LockFile::take() { lock(LOCK_EX); }

bool LockFile::shareIfFree() { return lockIfFree(LOCK_SH); }

void LockFile::share() { lock(LOCK_SH); }

namespace {

/// How often /proc/locks is read for one look. The kernel hands it out a page at a time, and finds its place again by
/// counting, so a lock that others take or let go meanwhile shifts what comes next: a read shows a lock, with all that
/// waits for it, twice or not at all. Such a skip ends with the shift, so what any read shows counts, once, and the
/// look reads on until a few reads in a row have shown nothing new, as many as a busy machine needs: where others
/// churned through a thousand locks, four reads in a row all skipped one about once in two hundred looks.
constexpr int kFewestReads = 8, kReadsShowingNothingNew = 8, kMostReads = 64;

/// The holders and waiters of the file that one read of /proc/locks shows, each once.
void addHoldersShown(const struct stat& file, std::set<LockHolder>& holders) {
  // "1: FLOCK  ADVISORY  WRITE 812 08:01:1234 0 EOF", and "1: -> FLOCK ..." for one that waits.
  std::istringstream locks(readFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, how, process, identity;
    fields >> number >> kind;
    const bool waits = kind == "->";
    if (waits) fields >> kind;
    fields >> advisory >> how >> process >> identity;
    if (kind != "FLOCK" || !namesFile(identity, file)) continue;
    const std::optional<pid_t> pid = text::toNumber<pid_t>(process);
    if (!pid || *pid == ::getpid()) continue;
    holders.insert({.process = *pid, .alone = how == "WRITE", .waits = waits});
  }
}

}  // namespace

std::vector<LockHolder> lockHolders(const std::filesystem::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) throwSystemError("cannot look at " + path.native());
  std::set<LockHolder> holders;
  for (int read = 0, nothingNew = 0; read < kMostReads && (read < kFewestReads || nothingNew < kReadsShowingNothingNew);
       ++read) {
    const std::size_t before = holders.size();
    addHoldersShown(file, holders);
    nothingNew = holders.size() == before ? nothingNew + 1 : 0;
  }
  return {holders.begin(), holders.end()};
}

bool LockFile::lockIfFree(int how) {
  if (::flock(file_.get(), how | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throwSystemError("cannot lock " + path_.native());
}

void LockFile::lock(int how) {
  if (TEMP_FAILURE_RETRY(::flock(file_.get(), how)) != 0) throwSystemError("cannot lock " + path_.native());
}
