#include "drivers/objects/object_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <system_error>

#include "common/options/tool.h"
#include "drivers/objects/compressed.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/content_range.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/libqmrepo.h"
#include "libqmrepo/sqlite/repo.h"

using tool::say;
using tool::trace;

namespace {

/// No file is this long, and below it no sum of an offset and a size wraps.
constexpr std::uint64_t kBeyondAnyFile = std::numeric_limits<std::int64_t>::max() / 4;

const char* yesOrNo(bool answer) { return answer ? "yes" : "no"; }

/// Only the range is read, so that a large library costs no more than its tables.
SodepsStatus setup_new_memory_database_blob(ObjectContext& context, std::uint64_t offset, std::uint64_t size) {
  const int dentry = context.fo_dentry;
  std::string symlink;
  if (const auto status = find_db_entry_given_dentry(dentry, context.fo_path, context.fo_repo, symlink)) {
    trace(2, "setup_new_memory_database_blob: find_db_entry_given_dentry returned ", +status, " for dentry id ",
          dentry);
    return status;
  }

  trace(1, "getFileWithInfo call given inode ", dentry, " ");
  std::vector<QMBFile> files;
  std::string bytes;
  std::string error;
  const int result = reportingErrors(error, [&] {
    bytes =
        readContentRange(context.fo_repo, dentry, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(size));
    return getFileStats(context.fo_repo, dentry, files, error);
  });
  if (result != 0 || files.empty()) {
    trace(2, "find_db_entry_given_inode returned ", +SODEPS_FILE_NOT_FOUND, " for inode ", dentry);
    return SODEPS_FILE_NOT_FOUND;
  }
  const std::uint64_t stored = files.front().size;
  trace(1, "getFileWithInfo returns len ", stored, " ");
  if (bytes.size() < size || offset > stored) {
    trace(1,
          text::format("Expected blob at least 0x%lx bytes but got blob only 0x%lxbytes long", offset + size, stored));
    return SODEPS_SHORT_DATA;
  }
  context.fo_loaded_areas.push_back({offset, std::move(bytes)});
  return SODEPS_OK;
}

SodepsStatus openObjectFile(ObjectContext& context) {
  trace(2, "Opening to read file data:  ", context.fo_path);
  context.fo_fd = FileDescriptor(open(context.fo_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (context.fo_fd) return SODEPS_OK;
  if (errno == ELOOP) return SODEPS_HAVE_SYMLINK;
  say("No way to access any file data.");
  return SODEPS_OPEN_FAILED;
}

/// Sets no memory aside for bytes that the file does not have. Throws std::system_error.
std::string readFully(const FileDescriptor& file, std::uint64_t offset, std::uint64_t size) {
  struct stat status {};
  if (fstat(file.get(), &status) != 0) throwSystemError("fstat");
  if (offset + size > static_cast<std::uint64_t>(status.st_size)) return {};
  if (lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throwSystemError("lseek");
  std::string bytes(size, '\0');
  bytes.resize(file.read(bytes.data(), size));
  return bytes;
}

SodepsStatus readFileRange(ObjectContext& context, std::uint64_t offset, std::uint64_t size) {
  if (const auto status = context.fo_fd ? SODEPS_OK : openObjectFile(context)) return status;
  try {
    if (std::string bytes = readFully(context.fo_fd, offset, size); bytes.size() == size) {
      context.fo_loaded_areas.push_back({offset, std::move(bytes)});
      return SODEPS_OK;
    }
    say(tool::name, ": IO problem on  ", context.fo_path, ". Cannot continue.");
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::io_error) say(tool::name, ": IO Error on ", context.fo_path, ". Cannot continue.");
  }
  return SODEPS_SHORT_DATA;
}

/// Adds the whole object as an area. Only after a first range, which has checked and opened it.
SodepsStatus loadWholeObject(ObjectContext& context) {
  std::string error;
  if (!context.fo_repo) {
    struct stat status {};
    if (fstat(context.fo_fd.get(), &status) != 0) return SODEPS_SHORT_DATA;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return size > kLargestExpandedObject ? SODEPS_NOT_EXPANDABLE : readFileRange(context, 0, size);
  }
  std::vector<QMBFile> files;
  if (getFileStats(context.fo_repo, context.fo_dentry, files, error) != 0 || files.empty()) {
    return SODEPS_FILE_NOT_FOUND;
  }
  const std::uint64_t size = files.front().size;
  if (size > kLargestExpandedObject) return SODEPS_NOT_EXPANDABLE;
  return setup_new_memory_database_blob(context, 0, size);
}

SodepsStatus loadObjectRange(ObjectContext& context, std::uint64_t offset, std::uint64_t size) {
  if (context.fo_expanded || offset >= kBeyondAnyFile || size >= kBeyondAnyFile) return SODEPS_SHORT_DATA;
  return context.fo_repo ? setup_new_memory_database_blob(context, offset, size) : readFileRange(context, offset, size);
}

std::optional<ByteView> findLoaded(const ObjectContext& context, std::uint64_t offset, std::uint64_t size) {
  const auto order = context.fo_big_endian ? std::endian::big : std::endian::little;
  for (const auto& area : context.fo_loaded_areas) {
    if (offset < area.offs) continue;
    if (const auto range = ByteView(area.bytes, order).slice(offset - area.offs, size)) return range;
  }
  return std::nullopt;
}

}  // namespace

ObjectContext::ObjectContext(int dentry, std::string path, Repo* repo)
    : fo_dentry(dentry), fo_path(std::move(path)), fo_repo(repo) {}

ObjectContext::ObjectContext(const ObjectContext& parent, std::string path, int dentry)
    : fo_dentry(dentry),
      fo_path(std::move(path)),
      fo_repo(parent.fo_repo),
      fo_config_path(parent.fo_config_path),
      fo_base(parent.fo_base),
      fo_arch_name(parent.fo_arch_name),
      fo_dso_dirs(parent.fo_dso_dirs),
      fo_dsos_duplicate_preventer(parent.fo_dsos_duplicate_preventer) {}

SodepsStatus readObjectRange(ObjectContext& context, std::uint64_t offset, std::uint64_t size, ByteView& range) {
  if (!findLoaded(context, offset, size)) {
    if (const auto status = loadObjectRange(context, offset, size)) return status;
  }
  range = *findLoaded(context, offset, size);
  return SODEPS_OK;
}

SodepsStatus expandObject(ObjectContext& context) {
  if (const auto status = loadWholeObject(context)) return status;
  auto bytes = expanded(context.fo_loaded_areas.back().bytes);
  if (!bytes) return SODEPS_NOT_EXPANDABLE;
  context.fo_loaded_areas.clear();
  context.fo_loaded_areas.push_back({0, std::move(*bytes)});
  context.fo_expanded = true;
  return SODEPS_OK;
}

SodepsStatus find_db_entry_given_dentry(int dentry, const std::string& expectedPath, Repo* repo, std::string& symlink) {
  trace(2, "sodeps, now find file for dentry ", dentry);
  std::string path;
  std::string error;
  symlink.clear();
  const bool found = getPathOfFileID(repo, dentry, path, symlink, error) > 0 && !path.empty();
  trace(1, "Found dentry? ", yesOrNo(found), " ", dentry, " path ", path, " symlink? ", yesOrNo(!symlink.empty()),
        " sympath ", symlink);
  if (!found) {
    trace(2, "database access fails, SODEPS_FILE_NOT_FOUND");
    return SODEPS_FILE_NOT_FOUND;
  }
  if (path != expectedPath) {
    trace(1, tool::name, ": dentry # ", dentry, " gave us path \"", path, "\", not the expected \"", expectedPath,
          "\". Not the right file.");
    return SODEPS_WRONG_FILE;
  }
  trace(2, "database access returns ", symlink.empty() ? "SODEPS_OK" : "SODEPS_HAVE_SYMLINK");
  return symlink.empty() ? SODEPS_OK : SODEPS_HAVE_SYMLINK;
}

SodepsStatus openSodepsDatabase(const std::string& path, std::unique_ptr<Repo>& repo) {
  trace(2, "Now open database ");
  try {
    repo = openRepository(path);
  } catch (const ToolFailure& failure) {
    trace(1, failure.what());
    return SODEPS_DATABASE_OPEN_FAILED;
  }
  trace(2, "Opened database ", path, " ");
  debugQMRepo(tool::verbosity);
  return SODEPS_OK;
}
