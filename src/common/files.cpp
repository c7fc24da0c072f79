#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <system_error>

#include "common/text.h"

namespace fs = std::filesystem;

namespace {

std::string temporaryPattern(std::string_view stem, const fs::path& parent) {
  return (parent / stem).string() + ".XXXXXX";
}

/// A name beside the entry that nothing may have yet: a dot, its name, a dot and six characters.
std::string besideName(const std::string& name) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 pick{std::random_device{}()};
  std::string beside = '.' + name + '.';
  for (int letter = 0; letter < 6; ++letter) beside += kLetters[pick() % kLetters.size()];
  return beside;
}

/// Moves the folder at the name out of the way, to a name of its own, and returns that; or nothing, with errno set, if
/// it cannot be moved, as a mount point cannot.
std::optional<std::string> moveAside(const FileDescriptor& folder, const std::string& name) {
  for (;;) {
    std::string aside = besideName(name);
    if (::renameat2(folder.get(), name.c_str(), folder.get(), aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return std::nullopt;
  }
}

/// Removes the folder that was moved aside for the file now at `name`. Where it cannot be emptied, as a folder closed
/// to its user or one that holds a mount, nothing of the attempt is left either: the folder goes back in its place,
/// what of it could be removed gone, the new file goes, and the error names the path rather than the name beside it.
void removeAside(const FileDescriptor& folder, const std::string& name, const std::string& aside,
                 const fs::path& path) {
  std::error_code error;
  fs::remove_all(path.parent_path() / aside, error);
  if (!error) return;
  if (::renameat2(folder.get(), aside.c_str(), folder.get(), name.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlinkat(folder.get(), aside.c_str(), 0);
  } else if (::unlinkat(folder.get(), name.c_str(), 0) == 0) {
    // A file system that cannot exchange two names leaves the place empty for a moment.
    ::renameat2(folder.get(), aside.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
  }
  throw std::system_error(error, "cannot remove the folder in the place of " + path.native());
}

}  // namespace

NotAFile::NotAFile(std::string_view doing, const fs::path& path, const struct stat& found, std::error_code code)
    : std::system_error(code),
      said_(text::cat("cannot ", doing, ' ', path.native(), ", which is ", kindOfFile(found.st_mode, found.st_rdev),
                      ", not a file; remove it")) {}

void throwSystemError(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void throwSystemError(const std::string& what, const fs::path& path) {
  const int error = errno;
  throw std::system_error(error, std::generic_category(), what + linkOnTheWay(path));
}

std::string linkOnTheWay(const fs::path& path) {
  if (!path.is_absolute()) return {};
  const int before = errno;
  fs::path step = "/";
  std::string said;
  for (const fs::path& name : path.relative_path()) {
    if (name.empty()) continue;
    step /= name;
    std::error_code failed;
    const fs::path target = fs::read_symlink(step, failed);
    if (failed) continue;
    said = text::cat(" (", step.native(), " is a link to ", target.native(), ")");
    break;
  }
  errno = before;
  return said;
}

std::string_view kindOfFile(mode_t mode, dev_t device) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return device == makedev(0, 0) ? "a whiteout" : "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor FileDescriptor::open(const fs::path& path, int flags, mode_t mode) {
  FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!file) throwSystemError("cannot open " + path.string(), path);
  return file;
}

std::size_t FileDescriptor::read(char* buffer, std::size_t size) const {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t count = TEMP_FAILURE_RETRY(::read(fd_, buffer + filled, size - filled));
    if (count < 0) throwSystemError("cannot read");
    if (count == 0) break;
    filled += count;
  }
  return filled;
}

std::string FileDescriptor::readToEnd() const {
  std::string bytes;
  std::array<char, 65536> buffer;
  // A buffer that read() leaves short has met the end already: asked again, the kernel would only say so again, a call
  // more for each of the thousands of small files of /proc that a look at every process of the machine reads.
  for (std::size_t count = buffer.size(); count == buffer.size();) {
    count = read(buffer.data(), buffer.size());
    bytes.append(buffer.data(), count);
  }
  return bytes;
}

void FileDescriptor::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(::write(fd_, bytes.data(), bytes.size()));
    if (count < 0) throwSystemError("cannot write");
    bytes.remove_prefix(count);
  }
}

void FileDescriptor::close() {
  if (fd_ >= 0 && ::close(release()) != 0) throwSystemError("cannot close");
}

namespace {

bool lookAt(int folder, const char* name, struct statx& found) {
  constexpr unsigned kLooks = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_NLINK | STATX_INO | STATX_MNT_ID;
  constexpr int kWithout = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
  return ::syscall(SYS_statx, folder, name, kWithout, kLooks, &found) == 0;
}

}  // namespace

bool lookAt(const FileDescriptor& folder, const char* name, struct statx& found) {
  return lookAt(folder.get(), name, found);
}

struct statx lookAt(const FileDescriptor& opened, std::string_view path) {
  struct statx found {};
  if (!lookAt(opened, "", found)) throwSystemError(text::cat("cannot look at ", path));
  return found;
}

std::optional<struct statx> lookInPlace(const std::string& path) {
  struct statx found {};
  if (lookAt(AT_FDCWD, path.c_str(), found)) return found;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throwSystemError("cannot look at " + path);
}

std::string readFile(const fs::path& path) { return FileDescriptor::open(path, O_RDONLY).readToEnd(); }

std::optional<std::string> readFileIfThere(const fs::path& path) {
  // Whoever may write in the folder may have put anything there: a FIFO or a device would have the open wait on its
  // other end, and a read of a device need never end.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!file && errno == ENOENT) return std::nullopt;
  struct stat found {};
  if (!file) {
    const int error = errno;
    // A link (ELOOP) and a socket (ENXIO) fail the open with words of their own.
    if (::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
      throw NotAFile("read", path, found, std::error_code(error, std::generic_category()));
    errno = error;
    throwSystemError("cannot open " + path.native(), path);
  }
  if (::fstat(file.get(), &found) != 0) throwSystemError("cannot look at " + path.native());
  if (!S_ISREG(found.st_mode)) throw NotAFile("read", path, found, std::make_error_code(std::errc::invalid_argument));
  try {
    return file.readToEnd();
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "cannot read " + path.native());
  }
}

void writeFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto file = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  file.write(bytes);
  file.close();
}

void replaceFile(const fs::path& path, std::string_view bytes, mode_t mode) {
  TemporaryFile replacement(path.filename().native(), path.parent_path());
  replacement.descriptor().write(bytes);
  if (::fsync(replacement.descriptor().get()) != 0) throwSystemError("cannot sync " + replacement.path().native());
  replacement.keepAs(path, mode);
  // The new name is on the disk only once the folder is.
  const auto folder = FileDescriptor::open(path.parent_path(), O_RDONLY | O_DIRECTORY);
  if (::fsync(folder.get()) != 0) throwSystemError("cannot sync " + path.parent_path().native());
}

void removeUnfinishedReplacements(const fs::path& path) {
  std::error_code ignored;
  const std::string stem = path.filename().native() + '.';
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ignored)) {
    if (entry.path().filename().native().starts_with(stem)) fs::remove(entry.path(), ignored);
  }
}

FileDescriptor placeFileIn(const FileDescriptor& folder, const fs::path& path, mode_t mode, int flags) {
  const std::string name = path.filename().native();
  std::string made;
  FileDescriptor file;
  while (!file) {
    made = besideName(name);
    file = FileDescriptor(
        ::openat(folder.get(), made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | flags, mode));
    if (!file && errno != EEXIST) throwSystemError("cannot write " + path.native(), path);
  }
  const auto place = [&] { return ::renameat(folder.get(), made.c_str(), folder.get(), name.c_str()) == 0; };
  bool placed = place();
  std::optional<std::string> aside;
  std::string what = "cannot write ";
  if (!placed && errno == EISDIR) {
    aside = moveAside(folder, name);
    if (!aside) what = "cannot move aside the folder ";
    placed = aside && place();
  }
  if (!placed) {
    // Nothing of the attempt is left: neither the new file, nor the folder under another name.
    const int error = errno;
    ::unlinkat(folder.get(), made.c_str(), 0);
    if (aside) ::renameat2(folder.get(), aside->c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
    errno = error;
    throwSystemError(what + path.native());
  }
  if (aside) removeAside(folder, name, *aside, path);
  return file;
}

TemporaryDirectory::TemporaryDirectory(std::string_view stem, const fs::path& parent) {
  std::string name = temporaryPattern(stem, parent);
  if (!::mkdtemp(name.data())) throwSystemError("cannot create a folder in " + parent.string(), parent);
  path_ = name;
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool TemporaryDirectory::keepAsNew(const fs::path& target) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    throwSystemError("cannot rename " + path_.string() + " to " + target.string());
  }
  path_.clear();
  return true;
}

TemporaryFile::TemporaryFile(std::string_view stem, const fs::path& parent) {
  std::string name = temporaryPattern(stem, parent);
  descriptor_ = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
  if (!descriptor_) throwSystemError("cannot create a file in " + parent.string(), parent);
  path_ = name;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

void TemporaryFile::keepAs(const fs::path& target, mode_t mode) {
  if (::fchmod(descriptor_.get(), mode) != 0) throwSystemError("cannot set the mode of " + path_.string());
  descriptor_.close();
  fs::rename(path_, target);
  path_.clear();
}
