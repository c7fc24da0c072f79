#include "common/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/paths.h"
#include "common/text.h"

namespace {

/// Its tree may hold secrets, devices and set-user-id programs.
constexpr mode_t kFolderMode = S_IRWXU;

/// Only a step that is given the lock inherits it, so nothing else that a build or the job daemon starts keeps it.
FileDescriptor openFolder(const std::filesystem::path& folder) {
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::filesystem::path jobFolder(int jobID) { return paths::installed(text::cat("var/jobs/", jobID)); }

BuildLock BuildLock::take(int jobID) {
  const std::filesystem::path folder = jobFolder(jobID);
  if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) throwSystemError("cannot make " + folder.native());
  FileDescriptor opened = openFolder(folder);
  if (!opened) throwSystemError("cannot open " + folder.native());
  if (TEMP_FAILURE_RETRY(::flock(opened.get(), LOCK_EX)) != 0) throwSystemError("cannot lock " + folder.native());
  return BuildLock(std::move(opened));
}

std::optional<BuildLock> BuildLock::takeIfFree(int jobID) {
  const std::filesystem::path folder = jobFolder(jobID);
  FileDescriptor opened = openFolder(folder);
  if (!opened) {
    if (errno == ENOENT) return BuildLock(std::move(opened));
    throwSystemError("cannot open " + folder.native());
  }
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) == 0) return BuildLock(std::move(opened));
  if (errno == EWOULDBLOCK) return std::nullopt;
  throwSystemError("cannot lock " + folder.native());
}
