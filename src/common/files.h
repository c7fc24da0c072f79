// Owners of descriptors and temporary files, and whole-file reads and writes.
//
// Failures are thrown as std::system_error. Modes are always explicit, because the daemons run with umask 0.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

/// Throws std::system_error for the current errno.
[[noreturn]] void throwSystemError(const std::string& what);
/// Throws std::system_error for the current errno, for what failed on the path, naming a link that stands on the way
/// to it or at its end: the kernel's word alone ("Permission denied" where the link leads into a folder of another,
/// "Too many levels of symbolic links" where it was not followed) does not tell that a link is there.
[[noreturn]] void throwSystemError(const std::string& what, const std::filesystem::path& path);
/// The first link on the way from / to the absolute path, the path itself included, as its words for an error
/// (" (P is a link to T)"); nothing where none is, or the path is relative.
std::string linkOnTheWay(const std::filesystem::path& path);
/// What a mode says stands at a path, in the words of a refusal ("a link", "a folder", "a FIFO", "a socket", "a
/// character device", "a block device"; "a file" for a regular one). The device that a character device opens tells a
/// whiteout, the device 0:0 that an overlay makes where a file was removed and that opens nothing, from one.
std::string_view kindOfFile(mode_t mode, dev_t device);

/// What stands at a path where a file is read back or locked and is no file (a link, a folder, a FIFO, a socket, a
/// device), named as what it is: "cannot read P, which is a FIFO, not a file; remove it".
class NotAFile : public std::system_error {
 public:
  NotAFile(std::string_view doing, const std::filesystem::path& path, const struct stat& found, std::error_code code);
  const char* what() const noexcept override { return said_.c_str(); }

 private:
  std::string said_;
};

class FileDescriptor {
 public:
  FileDescriptor() = default;
  /// Takes over the result of a system call; a negative one gives an object that tests false.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~FileDescriptor();

  /// open(2) with O_CLOEXEC.
  static FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0);

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

  /// Fills the buffer as far as the file goes, and returns the number of bytes read.
  std::size_t read(char* buffer, std::size_t size) const;
  std::string readToEnd() const;
  void write(std::string_view bytes) const;
  /// For writers: unlike the destructor, this reports an error that shows only now.
  void close();

 private:
  int fd_ = -1;
};

/// What the kernel says of the entry of that name in the folder, or of the folder's descriptor itself where the name is
/// empty, without following a link or mounting anything: its kind, mode, owner and group, links, inode, mount and
/// attributes. Asked of the kernel directly, since fakeroot, under which a build's steps run, answers the C library's
/// look for it. False, with errno set, where the look fails.
bool lookAt(const FileDescriptor& folder, const char* name, struct statx& found);
/// What the descriptor holds, as it is now. Throws std::system_error naming the path.
struct statx lookAt(const FileDescriptor& opened, std::string_view path);
/// What stands at the path, as lookAt says it, where a link at its end is not followed; nothing where it is not there.
/// Throws std::system_error for any other failure.
std::optional<struct statx> lookInPlace(const std::string& path);

std::string readFile(const std::filesystem::path& path);
/// For a file that a program kept for later: nothing if there is none, and an error naming the path if it is there and
/// cannot be read, which is no empty file.
std::optional<std::string> readFileIfThere(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);
/// Puts a file of these bytes in the path's place in one step, and returns once both are on the disk: whoever reads
/// the path, also after a power cut, finds the old file or the new one, never a part of either. A writer that is killed
/// meanwhile leaves a file whose name is the path's and a dot and six characters.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode);
/// Removes what the replacements of a writer that was killed left beside the path. Only for the path's one writer.
void removeUnfinishedReplacements(const std::filesystem::path& path);
/// A new, empty regular file of the mode at the path, in the folder that is open as `folder`, open for writing with the
/// extra flags (O_APPEND, say), in the place of whatever stands there: it is made under another name and renamed over
/// that, so that a link is never followed nor a pipe or a device opened, and a folder in its place is moved aside and
/// removed; one that cannot be emptied is put back, and the file is not written. For each file that a program writes in
/// a folder that others may touch. A writer that is killed meanwhile leaves beside it an entry whose name is a dot, the
/// file's name, a dot and six characters; one that fails leaves nothing. Throws std::system_error.
FileDescriptor placeFileIn(const FileDescriptor& folder, const std::filesystem::path& path, mode_t mode, int flags = 0);

/// A new, private folder that is removed with all that it holds.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view stem = "qm",
                              const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  /// Gives the folder the target's name, unless something has that name already: then returns false, and the folder
  /// is removed as before.
  bool keepAsNew(const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
};

/// A new file of mode 0600 that is removed again unless it is given its final name.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view stem = "qm",
                         const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }
  const FileDescriptor& descriptor() const { return descriptor_; }

  /// Closes the file and puts it in the target's place in one step.
  void keepAs(const std::filesystem::path& target, mode_t mode);

 private:
  std::filesystem::path path_;
  FileDescriptor descriptor_;
};
