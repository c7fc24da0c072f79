/*
 * Drives libarchive and turns its failing result codes, like the descriptor's std::system_error,
 * into an ArchiveError that carries the step. The constructor sets up filter and format and then
 * opens the file; each add sends a header and, for a regular file, its body in blocks; close ends
 * the archive and then the descriptor. The library's result codes go through check, which keeps
 * the first fatal reason for all later failures.
 */
#include "common/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/text.h"

namespace {

using Step = ArchiveError::Step;

constexpr std::int64_t kBlockSize = 65536;

/// Runs an operation on a descriptor as a step of writing the archive.
auto asStep(Step step, const auto& operation) {
  try {
    return operation();
  } catch (const std::system_error& error) {
    throw ArchiveError(step, ARCHIVE_FATAL, error.what());
  }
}

/// The library gives its own judgements (a bad format, a misuse, a size too large) these numbers, with words that say
/// all.
bool isSystemError(int error) { return error > 0 && error != EILSEQ && error != EINVAL && error != ERANGE; }

}  // namespace

// A size is kept for a regular file alone: a directory's 4096 would announce a body that never
// follows. The target of a symbolic link is not in the status, so the caller has to set
// linkTarget.
ArchiveEntry ArchiveEntry::fromStatus(std::string name, const struct stat& status, std::int64_t inode) {
  return {.name = std::move(name),
          .mode = status.st_mode,
          .uid = status.st_uid,
          .gid = status.st_gid,
          .modified = status.st_mtime,
          .inode = inode,
          .size = S_ISREG(status.st_mode) ? status.st_size : 0,
          .device = status.st_rdev};
}

ArchiveWriter::ArchiveWriter(const std::filesystem::path& path, mode_t mode)
    : archive_(archive_write_new(), archive_write_free) {
  if (!archive_) throw ArchiveError(Step::Create, ARCHIVE_FATAL, "out of memory");
  check(Step::Compression, archive_write_add_filter_gzip(archive_.get()));
  check(Step::Format, archive_write_set_format_cpio_newc(archive_.get()));
  // Opened only after the filter and format are accepted, so that a failure there does not
  // truncate an existing file.
  file_ = asStep(Step::Open, [&] { return FileDescriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); });
  check(Step::Open, archive_write_open_fd(archive_.get(), file_.get()));
}

void ArchiveWriter::add(const ArchiveEntry& entry) {
  const std::unique_ptr<archive_entry, void (*)(archive_entry*)> owner(archive_entry_new(), archive_entry_free);
  archive_entry* header = owner.get();
  if (!header) throw ArchiveError(Step::Entry, ARCHIVE_FATAL, "out of memory");
  archive_entry_copy_pathname(header, entry.name.c_str());
  archive_entry_set_mode(header, entry.mode);
  archive_entry_set_uid(header, entry.uid);
  archive_entry_set_gid(header, entry.gid);
  archive_entry_set_mtime(header, entry.modified, 0);
  archive_entry_set_ino64(header, entry.inode);
  archive_entry_set_size(header, entry.size);
  archive_entry_set_rdev(header, entry.device);
  if (S_ISLNK(entry.mode)) archive_entry_copy_symlink(header, entry.linkTarget.c_str());
  check(Step::Header, archive_write_header(archive_.get(), header));
}

void ArchiveWriter::add(const ArchiveEntry& entry, const FileDescriptor& body) {
  add(entry);
  std::array<char, kBlockSize> block;
  // With full reads, a size of 150000 goes out as 65536, 65536 and 18928 bytes; a size of 0 reads
  // nothing.
  for (std::int64_t left = entry.size; left > 0;) {
    const std::size_t count = asStep(Step::Read, [&] { return body.read(block.data(), std::min(left, kBlockSize)); });
    if (count == 0) throw ArchiveError(Step::Read, ARCHIVE_FAILED, "the file has shrunk");
    // The result is the number of bytes taken, at most 65536, so it fits an int and check passes
    // it as success.
    check(Step::Data, static_cast<int>(archive_write_data(archive_.get(), block.data(), count)));
    left -= static_cast<std::int64_t>(count);
  }
}

void ArchiveWriter::close() {
  check(Step::Close, archive_write_close(archive_.get()));
  // The library does not close a descriptor that it was handed, so an error on closing is caught
  // here.
  asStep(Step::Finish, [&] { file_.close(); });
}

void ArchiveWriter::check(Step step, int result) {
  if (result >= ARCHIVE_OK || result == ARCHIVE_WARN) return;
  if (!fatal_) {
    std::string reason(text::orEmpty(archive_error_string(archive_.get())));
    // For a failed write the library says only "Write error"; the system's words say why, as that the disk is full.
    if (const int error = archive_errno(archive_.get()); isSystemError(error)) {
      reason = text::cat(reason, reason.empty() ? "" : ": ", std::strerror(error));
    }
    if (result != ARCHIVE_FATAL) throw ArchiveError(step, result, reason);
    // Kept once, so a later failing call repeats this reason.
    fatal_ = std::move(reason);
  }
  throw ArchiveError(step, result, *fatal_);
}
