// Writes the one archive format of the system: newc cpio, compressed with gzip.
//
// File bodies are streamed, so the memory used does not depend on their size. Each tool words its own complaints,
// which is why an ArchiveError says at which step it arose.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/files.h"

struct archive;

struct ArchiveEntry {
  /// Stored as it stands, with any leading "/" or "./".
  std::string name;
  /// Type and permission bits; the type is required.
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t modified = 0;
  std::int64_t inode = 0;
  /// For a regular file.
  std::int64_t size = 0;
  /// For a device node.
  dev_t device = 0;
  /// For a symbolic link.
  std::string linkTarget = {};

  static ArchiveEntry fromStatus(std::string name, const struct stat& status, std::int64_t inode);
};

class ArchiveError : public std::runtime_error {
 public:
  enum class Step { Create, Compression, Format, Open, Entry, Header, Read, Data, Close, Finish };

  ArchiveError(Step step, int result, const std::string& reason)
      : std::runtime_error(reason), step(step), result(result) {}

  Step step;
  /// What libarchive returned.
  int result;
};

/// Every failure is thrown as an ArchiveError. After a failed `add` the caller may go on with the next entry.
class ArchiveWriter {
 public:
  /// Creates or truncates the file.
  explicit ArchiveWriter(const std::filesystem::path& path, mode_t mode = 0644);

  /// Adds an entry that has no body: a directory, a symbolic link, a device.
  void add(const ArchiveEntry& entry);

  /// Adds a regular file with the next `entry.size` bytes of `body`. If they cannot all be read (Step::Read), the
  /// entry is filled up with zeros, since its header is out already.
  void add(const ArchiveEntry& entry, const FileDescriptor& body);

  /// Writes the trailer. Only a writer that was closed without an error has left a whole archive.
  void close();

 private:
  void check(ArchiveError::Step step, int result);

  FileDescriptor file_;
  std::unique_ptr<archive, int (*)(archive*)> archive_;
  /// Why the archive was lost. What the library says after that is about its cleaning up.
  std::optional<std::string> fatal_;
};
