/*
 * Writes directories, regular files, links and other objects into the repository as dentries, with
 * contents in numbered fragments. store() chooses the way by the mode that lstat() gave, and
 * placed() fills in the parent, family, distribution and package. The parent's id comes from
 * directoryIds_, which ensureDirectoryPath(), adoptDirectory() and store() fill, so a directory
 * has to pass through one of them before anything below it is stored. Regular files pass through
 * buffer_, which each read overwrites.
 */
#include "toolkit/tree_store.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/options/tool_failure.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/libqmrepo.h"
#include "libqmrepo/sqlite/transaction.h"
#include "toolkit/import_records.h"

namespace {

// Dentries hold times in milliseconds: 5 seconds become 5000.
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr int kParentOfRoot = 0;
constexpr int kAnyPackage = 0;

[[noreturn]] void failToRead(const SourceFile& source, const std::string& reason) {
  failTo(text::cat("read source file '", source.path, '\''), reason);
}

[[noreturn]] void failToCreate(const std::string& name, const std::string& reason) {
  failTo(text::cat("create repository file '", name, '\''), reason);
}

[[noreturn]] void throwDatabaseError(std::string_view doing, const std::string& path, const std::string& reason) {
  throw ToolFailure(ToolFailure::Status::Software, kExceptionHeading, "Database error ", doing, " '", path,
                    "' (reason: ", reason, ").");
}

std::string linkTarget(const SourceFile& source) {
  std::error_code error;
  std::string target = std::filesystem::read_symlink(source.path, error);
  if (error) failToRead(source, error.message());
  return target;
}

void readExactly(const SourceFile& source, const FileDescriptor& file, char* buffer, std::size_t length) {
  try {
    // A file cut short since lstat() gives fewer bytes than asked for; going on would store what
    // the buffer held before.
    if (file.read(buffer, length) < length) failToRead(source, "it is shorter than its size says");
  } catch (const std::system_error& error) {
    failToRead(source, error.code().message());
  }
}

}  // namespace

SourceFile::SourceFile(std::string where) : path(std::move(where)) {
  // The argument has been moved from by now, so the path is read from the member.
  if (lstat(path.c_str(), &status) != 0) throw ToolFailure("Failed to stat source file '", path, "'.");
}

QMFileInfo SourceFile::ownership() const {
  return {.userID = static_cast<int>(status.st_uid), .groupID = static_cast<int>(status.st_gid), .lmb = kImportUser};
}

QMBFile SourceFile::attributes() const {
  return {.mode = status.st_mode,
          .rdev = status.st_rdev,
          .size = status.st_size,
          .mtime = status.st_mtime * kMillisecondsPerSecond,
          .ctime = status.st_ctime * kMillisecondsPerSecond};
}

TreeStore::TreeStore(Repo* repo, int familyID, int distributionID, int packageID, Failure failure)
    : repo_(repo),
      familyID_(familyID),
      distributionID_(distributionID),
      packageID_(packageID),
      failure_(failure),
      buffer_(getInodeChunksize(), '\0') {}

void TreeStore::ensureDirectoryPath(const std::string& path) {
  // The parent goes first, because placed() needs its id: for "/usr/lib" the order is "/", "/usr",
  // "/usr/lib". The recursion stops only at "/", so the path must be absolute.
  if (path != "/") ensureDirectoryPath(safe_dirname(path));
  if (const std::vector<int> found = dentriesOf(path, packageID_); !found.empty()) {
    // The newest dentry is taken; emplace() keeps an id that the map already has for the path.
    directoryIds_.emplace(path, found.front());
    return;
  }
  std::string errmsg;
  const int id = newOrUpdateDentry(repo_, placed({.lmb = kImportUser}, path), {.mode = S_IFDIR | S_IRWXU}, errmsg);
  if (id < 1) throwDatabaseError("creating file", path, errmsg);
  directoryIds_.emplace(path, id);
}

bool TreeStore::adoptDirectory(const std::string& path) {
  for (const int id : dentriesOf(path, kAnyPackage)) {
    std::vector<QMBFile> found;
    if (std::string errmsg; getFileStats(repo_, id, found, errmsg) < 0) {
      throwDatabaseError("searching for pathname", path, errmsg);
    }
    // The path may be a file or a link in some package, so older dentries are tried until one has
    // the mode of a directory.
    if (!found.empty() && S_ISDIR(found.front().mode)) {
      directoryIds_.emplace(path, id);
      return true;
    }
  }
  return false;
}

void TreeStore::store(const SourceFile& source, const std::string& path, const std::string& name) {
  QMFileInfo info = placed(source.ownership(), path);
  const mode_t mode = source.status.st_mode;
  if (S_ISDIR(mode)) {
    // The id is recorded so that later calls find it as the parent of what they store.
    directoryIds_.emplace(path, storeDentry(source, info, name));
  } else if (S_ISREG(mode)) {
    storeRegularFile(source, info, name);
  } else {
    if (S_ISLNK(mode)) info.symlinkName = linkTarget(source);
    // The target of a link is its one fragment; a device, pipe or socket is recorded without being
    // opened.
    storeFragment(storeDentry(source, info, name), 1, info.symlinkName, S_ISLNK(mode), name);
  }
}

int TreeStore::parentOf(const std::string& path) const {
  if (path == "/") return kParentOfRoot;
  const std::string directory = safe_dirname(path);
  const auto parent = directoryIds_.find(directory);
  if (parent == directoryIds_.end()) throw ToolFailure("Failed to find directory '", directory, "' in repository.");
  return parent->second;
}

std::vector<int> TreeStore::dentriesOf(const std::string& path, int packageID) const {
  std::vector<int> ids;
  if (std::string errmsg; getFileIDofPath(repo_, familyID_, path, packageID, ids, errmsg) < 0) {
    throwDatabaseError("searching for pathname", path, errmsg);
  }
  return ids;
}

QMFileInfo TreeStore::placed(QMFileInfo info, const std::string& path) const {
  // An unknown parent directory throws here, before a dentry is written.
  info.parentID = parentOf(path);
  info.pathname = path;
  info.familyID = familyID_;
  info.distributionID = distributionID_;
  info.packageID = packageID_;
  return info;
}

int TreeStore::storeDentry(const SourceFile& source, const QMFileInfo& info, const std::string& name) {
  std::string errmsg;
  const int id = newOrUpdateDentry(repo_, info, source.attributes(), errmsg);
  if (id < 1) failToCreate(name, errmsg);
  return id;
}

void TreeStore::storeRegularFile(const SourceFile& source, const QMFileInfo& info, const std::string& name) {
  if (source.status.st_size >= kContentsSizeLimit) failToCreate(name, "a file of 2 GiB or more cannot be stored");
  // Should the path have become a link or a pipe since it was examined, neither follow it nor wait.
  const FileDescriptor file(open(source.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) throw ToolFailure("Failed to open source file '", source.path, "'.");

  // The size is the one that lstat() gave, so bytes appended since then are left out.
  const auto size = static_cast<std::size_t>(source.status.st_size);
  // The view points into buffer_ and holds until the next call. Reading goes on where the last
  // call stopped, as the offset only sets the length, so the calls must go in order. With a buffer
  // of 1000 bytes, say, a file of 2500 is read as 1000, 1000 and 500.
  const auto readFragment = [&](std::size_t offset) {
    const std::size_t length = std::min(size - offset, buffer_.size());
    readExactly(source, file, buffer_.data(), length);
    return std::string_view(buffer_.data(), length);
  };
  // This is read before the dentry exists, so a file of one fragment that cannot be read leaves
  // nothing to undo. An empty file gives an empty view and still gets fragment 1.
  const std::string_view first = readFragment(0);
  try {
    // A guard costs a copy of every page that it touches, so only a file that may yet prove unreadable gets one.
    std::optional<Transaction> guard;
    if (size > first.size() && failure_ == Failure::KeepsTheRest) guard.emplace(repo_);
    const int dentry = storeDentry(source, info, name);
    storeFragment(dentry, 1, first, false, name);
    int number = 1;
    for (std::size_t offset = first.size(); offset < size; offset += buffer_.size()) {
      storeFragment(dentry, ++number, readFragment(offset), false, name);
    }
    // A read that fails in the loop throws past this line, and the guard ends uncommitted.
    if (guard) guard->commit();
  } catch (const QMRepoException& error) {
    failToCreate(name, error.message());
  }
}

void TreeStore::storeFragment(int dentry, int number, std::string_view bytes, bool isLink, const std::string& name) {
  std::string errmsg;
  if (setFileContentFragment(repo_, dentry, bytes.size(), bytes.data(), number, isLink, kImportUser, 0, errmsg) < 0) {
    failTo(text::cat("insert contents of '", name, "' into repository"), errmsg);
  }
}
