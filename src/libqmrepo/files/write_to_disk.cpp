/*
 * Recreates a stored dentry on disk, or with output suppressed only works out its description. The
 * entry point loads the attributes, and writeObject chooses by the mode's type bits: regular files
 * are streamed fragment by fragment, links are made from the stored target, and directories,
 * fifos, devices and sockets go through createEntry. The description is set only when the result
 * is kWritten, so after any other result the caller's string is unchanged. Problems on the way are
 * printed to stderr.
 */
#include "libqmrepo/files/write_to_disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "libqmcgen/path_names.h"
#include "libqmcgen/qmfile.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/content_range.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/libqmrepo.h"

namespace {

/// Where and how an object is to be written.
struct Output {
  // Borrowed from the caller's string, which has to outlive this record.
  const char* path;
  // Flags for open(), so they matter for regular files only.
  int flags;
  // Nothing on disk is touched, but the description is still produced.
  bool suppressed;
  // Removes what is at the path first, for regular files and links only. Other kinds are compared
  // with the existing entry instead.
  bool replace;
  // Keeps the existing file with its owner and mode. It does not add O_APPEND, which has to be in
  // `flags`.
  bool append;
};

// Any type bits without a case give QMTYPE_OTHER. QMTYPE_UNKNOWN is left to the callers that are
// handed a null pointer.
QMType typeOfMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return QMTYPE_REGULAR;
    case S_IFDIR: return QMTYPE_DIRECTORY;
    case S_IFLNK: return QMTYPE_SYMLINK;
    case S_IFBLK: return QMTYPE_BLOCKDEV;
    case S_IFCHR: return QMTYPE_CHARDEV;
    case S_IFIFO: return QMTYPE_FIFO;
    case S_IFSOCK: return QMTYPE_SOCKET;
    default: return QMTYPE_OTHER;
  }
}

const char* contentClass(std::string_view leadingBytes) {
  QMFileType type;
  // "invalidfiletype" means that the recognition itself failed, "unknownfiletype" that it gave a
  // format with no word here.
  if (!getFileTypeFromContents(leadingBytes.data(), leadingBytes.size(), type)) return "invalidfiletype";
  switch (type.format) {
    case QM_FILE_FORMAT_EMPTY: return "empty";
    case QM_FILE_FORMAT_BINARY_ELF: return "elfobject";
    case QM_FILE_FORMAT_BINARY_DOS: return "dosobject";
    case QM_FILE_FORMAT_BINARY_PE: return "peobject";
    case QM_FILE_FORMAT_ASCII_GENERIC: return "ascii";
    case QM_FILE_FORMAT_ASCII_SHELL: return "shell";
    case QM_FILE_FORMAT_X86_BOOTSECTOR: return "bootsector";
    case QM_FILE_FORMAT_UNICODE: return "unicode";
    default: return "unknownfiletype";
  }
}

std::string print_regular_file(std::string_view leadingBytes) {
  return text::cat("regularfile ", contentClass(leadingBytes));
}

/// The system's own words follow the number, since the number alone tells an administrator little.
void reportWriteFailure(const char* path, std::size_t expected, std::size_t written) {
  // Saved first, because the printing below may change errno.
  const int error = errno;
  std::fprintf(stderr, "write() failed on \"%s\" expected size %zu but wrote %zu bytes. errno %d (%s)\n", path,
               expected, written, error, std::strerror(error));
}

/// Adds what it writes to `byteswritten`. On failure errno tells why.
bool safe_write(int fd, std::string_view bytes, std::size_t& byteswritten) {
  while (!bytes.empty()) {
    // write() may take fewer bytes than offered: if 60 of 100 go through, the next round offers
    // the other 40. A call interrupted by a signal is repeated. The count grows with each round,
    // so after a failure it still tells how far the writing got.
    const ssize_t count = TEMP_FAILURE_RETRY(::write(fd, bytes.data(), bytes.size()));
    if (count < 0) return false;
    bytes.remove_prefix(count);
    byteswritten += count;
  }
  return true;
}

void reportMissingBytes(const QMBFile& file, std::size_t held, const char* path) {
  std::fprintf(stderr, "The repository holds only %zu of the %ld bytes of \"%s\", dentry %d\n", held, file.size, path,
               file.fileID);
}

/// Writes exactly the stored size and returns the description; nothing if the write fails or fragments are missing.
std::optional<std::string> copyContents(Repo* repo, const QMBFile& file, int fd, const char* path) {
  const auto size = static_cast<std::size_t>(file.size);
  // Holds for a file of size 0 even if no fragment is visited.
  std::string description = print_regular_file({});
  std::size_t written = 0;
  bool failed = false;
  forEachFragment(repo, file.fileID, [&](std::string_view bytes) {
    // Never goes past the stored size: with 8 of 10 bytes written, a fragment of 5 is cut to 2.
    bytes = bytes.substr(0, size - written);
    // As long as nothing is written the description is renewed, so a leading fragment of length 0
    // does not settle the class.
    if (written == 0) description = print_regular_file(bytes);
    failed = !safe_write(fd, bytes, written);
    if (failed) reportWriteFailure(path, size, written);
    // Stops once the size is reached, so that later fragments are not fetched.
    return !failed && written < size;
  });
  if (written == size) return description;
  // A failed write has been reported already; only a shortage of stored bytes still needs a
  // message.
  if (!failed) reportMissingBytes(file, written, path);
  return std::nullopt;
}

/// Reads the first fragment at most. A file that has lost all its bytes must not pass for an empty one.
WriteResult describeRegularFile(Repo* repo, const QMBFile& file, const char* path, std::string& description) {
  constexpr std::int64_t kSector = 512;
  const auto leadingBytes = [&](std::int64_t count) {
    // Capped at the recorded size, so that stored bytes beyond it can't influence the class.
    return readContentRange(repo, file.fileID, 0, std::min<std::int64_t>(count, file.size));
  };
  const std::string sector = leadingBytes(kSector);
  if (sector.empty() && file.size != 0) {
    reportMissingBytes(file, 0, path);
    return kNotWritten;
  }
  // Every signature lies in the first sector, except that of a PE object, to which its DOS header points.
  description = print_regular_file(sector.starts_with("MZ") ? leadingBytes(getInodeChunksize()) : sector);
  return kWritten;
}

WriteResult writeRegularFile(Repo* repo, const QMBFile& file, const Output& output, std::string& description) {
  if (output.suppressed) return describeRegularFile(repo, file, output.path, description);
  // With the old entry gone, open() creates a new file instead of writing through a link or into a
  // file that others hold open. The flags must then include O_CREAT. A path that does not exist is
  // no problem, so the result is ignored.
  if (output.replace && !output.append) ::unlink(output.path);
  FileDescriptor out(::open(output.path, output.flags | O_CLOEXEC, file.mode));
  if (!out) {
    std::fprintf(stderr, "Can't open output file %d \"%s\" flags 0x%x  mode 0x%x  %s (%d)\n", file.fileID, output.path,
                 output.flags, file.mode, std::strerror(errno), errno);
    return kNotWritten;
  }
  auto copied = copyContents(repo, file, out.get(), output.path);
  if (!copied) return kNotWritten;

  // The owner comes first, because changing it clears the set-id bits.
  if (!output.append && ::fchown(out.get(), file.uid, file.gid) != 0) {
    // A refused change of owner or mode is only reported and the file still counts as written,
    // unlike in createEntry.
    std::fprintf(stderr, "fchown failed on \"%s\" to ids %d %d\n", output.path, file.uid, file.gid);
  }
  if (!output.append && ::fchmod(out.get(), file.mode) != 0) {
    std::fprintf(stderr, "fchmod failed on \"%s\" to mode %o\n", output.path, file.mode);
  }
  // Some file systems report a failed write only on close, so the result counts. release() gives
  // up the descriptor first, so that the destructor does not close it a second time.
  if (::close(out.release()) != 0) {
    reportWriteFailure(output.path, file.size, 0);
    return kNotWritten;
  }
  description = std::move(*copied);
  return kWritten;
}

/// A job may list a link twice, so finding it made already is no failure.
bool makeLink(const std::string& target, const char* path) {
  std::error_code error;
  // If the path is no link, read_symlink gives an empty path and sets `error` instead of throwing.
  // The target must therefore not be empty, which writeLink checks before it calls this.
  return ::symlink(target.c_str(), path) == 0 || std::filesystem::read_symlink(path, error).native() == target;
}

WriteResult writeLink(Repo* repo, const QMBFile& file, const Output& output, std::string& description) {
  std::string path, target, errmsg;
  // Both 0 for an unknown dentry and -1 for a failed query end here.
  if (getPathOfFileID(repo, file.fileID, path, target, errmsg) != 1) {
    std::fprintf(stderr, "database access failed on symlnk, dentry %d\n", file.fileID);
    return kNotWritten;
  }
  if (!output.suppressed) {
    if (output.replace) ::unlink(output.path);
    if (target.empty() || !makeLink(target, output.path)) {
      std::fprintf(stderr, "could not create symlink (%s,%s)\n", target.c_str(), output.path);
      return kNotWritten;
    }
    // lchown changes the link itself, where chown would follow it to its target.
    if (::lchown(output.path, file.uid, file.gid) != 0) {
      std::fprintf(stderr, "lchown failed-on-symlink (%s,%s) to ids %d %d\n", target.c_str(), output.path, file.uid,
                   file.gid);
    }
  }
  // A relative target is resolved against the stored path, not the output path: a dentry
  // "/usr/lib/libz.so" with target "libz.so.1" is described as "symlink /usr/lib/libz.so.1". The
  // link on disk keeps the target as stored.
  description = "symlink " + (target.starts_with('/') ? target : joinPath(safe_dirname(path), target));
  return kWritten;
}

void reportEntry(const std::string& problem, int error, const char* operation) {
  std::fprintf(stderr, "%s %s (%d), Op %s\n", problem.c_str(), std::strerror(error), error, operation);
}

/// How what is on disk differs from the dentry, as in "fifo entry (uid 0) with fifo (uid 7)"; empty if it does not.
std::string difference(const struct stat& found, const QMBFile& file) {
  const char* kind = getQMTypeName(&file);
  const auto contrast = [&](const char* pattern, unsigned long long existing, unsigned long long stored) {
    return text::cat(kind, " entry ", text::format(pattern, existing), " with ", kind, ' ',
                     text::format(pattern, stored));
  };
  // Compared first, because the messages below use one word for both sides.
  if (getQMType(&found) != getQMType(&file)) return text::cat(getQMTypeName(&found), " entry with ", kind);
  // The types are equal by now, so a difference lies in the permission bits, and printing those is
  // enough.
  if (found.st_mode != file.mode) return contrast("(mode %04llo)", found.st_mode & ALLPERMS, file.mode & ALLPERMS);
  if (found.st_uid != file.uid) return contrast("(uid %llu)", found.st_uid, file.uid);
  if (found.st_gid != file.gid) return contrast("(gid %llu)", found.st_gid, file.gid);
  if (found.st_rdev != file.rdev) return contrast("(rdev %llx)", found.st_rdev, file.rdev);
  return {};
}

// Decides whether an entry that blocked the creation can serve as it is. It changes nothing on
// disk: an equal entry counts as written, a different one gives kInTheWay, and one that can't be
// examined gives kNotCreated.
WriteResult judgeExistingEntry(const QMBFile& file, const char* path, const char* operation) {
  const char* kind = getQMTypeName(&file);
  struct stat found;
  // stat() follows links, so a link to a matching directory passes for the directory.
  if (::stat(path, &found) != 0) {
    const int error = errno;
    reportEntry(text::format("Couldn't replace existing entry with %s \"%s\":", kind, path), EEXIST, operation);
    reportEntry(text::format("Couldn't check the existing entry for \"%s\":", path), error, "stat()");
    return kNotCreated;
  }
  if (const std::string how = difference(found, file); !how.empty()) {
    reportEntry(text::format("Couldn't replace existing %s \"%s\":", how.c_str(), path), EEXIST, operation);
    return kInTheWay;
  }
  std::fprintf(stderr, "Have existing %s entry for %s \"%s\", seems OK\n", kind, kind, path);
  return kWritten;
}

/// Makes a directory, fifo, device or socket. Returns the last call that was tried, and its error number or 0.
std::pair<const char*, int> makeEntry(const QMBFile& file, const char* path) {
  // errno is read only after a failure, since a successful call leaves an old value in it.
  const auto outcome = [](const char* operation, int result) { return std::pair(operation, result == 0 ? 0 : errno); };
  if (S_ISFIFO(file.mode)) return outcome("mkfifo()", ::mkfifo(path, file.mode));
  // Devices and sockets both come from mknod(), which takes the type from the mode; `rdev` matters
  // only for devices.
  if (!S_ISDIR(file.mode)) return outcome("mknod()", ::mknod(path, file.mode, file.rdev));
  // Returning here keeps chmod() away from a directory that already existed, and passes EEXIST on
  // to createEntry.
  if (::mkdir(path, file.mode) != 0) return {"mkdir()", errno};
  // mkdir ignores the set-id bits.
  return outcome("chmod()", ::chmod(path, file.mode));
}

WriteResult createEntry(const QMBFile& file, const char* path) {
  const auto [operation, error] = makeEntry(file, path);
  // An existing entry returns from here without a chown(), as its owner and group must match to be
  // accepted.
  if (error == EEXIST) return judgeExistingEntry(file, path, operation);
  if (error != 0) {
    reportEntry(text::format("Couldn't create %s for \"%s\"", getQMTypeName(&file), path), error, operation);
    return kNotCreated;
  }
  // For these kinds a wrong owner is a failure, although the entry itself has been made by then.
  if (::chown(path, file.uid, file.gid) != 0) {
    const int ownerError = errno;
    reportEntry(text::format("Can't alter ownership for \"%s\"", path), ownerError, "chown()");
    return kNotCreated;
  }
  return kWritten;
}

WriteResult writeObject(Repo* repo, const QMBFile& file, const Output& output, std::string& description) {
  switch (getQMType(&file)) {
    case QMTYPE_REGULAR: return writeRegularFile(repo, file, output, description);
    case QMTYPE_SYMLINK: return writeLink(repo, file, output, description);
    // Nothing is written for such a type, yet it counts as a success, so that one odd entry does
    // not fail the caller.
    case QMTYPE_OTHER: description = "unhandled"; return kWritten;
    default:
      // Directories, fifos, devices and sockets end up here. They have no contents to inspect, so
      // the type name is the whole description.
      const WriteResult result = output.suppressed ? kWritten : createEntry(file, output.path);
      if (result == kWritten) description = getQMTypeName(&file);
      return result;
  }
}

}  // namespace

QMType getQMType(const QMBFile* file) { return file ? typeOfMode(file->mode) : QMTYPE_UNKNOWN; }

QMType getQMType(const struct stat* status) { return status ? typeOfMode(status->st_mode) : QMTYPE_UNKNOWN; }

const char* getQMTypeName(QMType type) {
  switch (type) {
    case QMTYPE_REGULAR: return "regularfile";
    case QMTYPE_DIRECTORY: return "directory";
    case QMTYPE_SYMLINK: return "symlink";
    case QMTYPE_BLOCKDEV:
    // Block and character devices share one word, so a mismatch between the two reads "device
    // entry with device".
    case QMTYPE_CHARDEV: return "device";
    case QMTYPE_FIFO: return "fifo";
    case QMTYPE_SOCKET: return "socket";
    case QMTYPE_OTHER: return "other";
    default: return "unknown";
  }
}

const char* getQMTypeName(const QMBFile* file) { return getQMTypeName(getQMType(file)); }

const char* getQMTypeName(const struct stat* status) { return getQMTypeName(getQMType(status)); }

// The umask is cleared so that the stored modes given to open(), mkfifo(), mknod() and mkdir()
// apply in full. It belongs to the whole process and stays 0 afterwards.
int getFileTypeGivenDentryAndWriteFileToDisk(Repo* repo, long dentries_fileid, const std::string& outfile, int flags,
                                             int suppress_file_output, int re_target_symlink, int append,
                                             std::string& output_string) {
  ::umask(0);
  std::vector<QMBFile> files;
  std::string errmsg;
  // A plain conversion could turn a large id into that of another dentry: with 32-bit int,
  // 4294967297 would become 1. An id out of range, a failed query and an unknown dentry all leave
  // the list empty and end as kNotWritten.
  if (std::in_range<int>(dentries_fileid)) getFileStats(repo, static_cast<int>(dentries_fileid), files, errmsg);
  if (files.empty()) return kNotWritten;

  const Output output{outfile.c_str(), flags, suppress_file_output != 0, re_target_symlink != 0, append != 0};
  // Reading the contents reports failure by exception, while getFileStats above uses its message.
  // The catch turns the former into a result as well.
  try {
    return writeObject(repo, files.front(), output, output_string);
  } catch (const QMRepoException&) {
    return kNotWritten;
  }
}
