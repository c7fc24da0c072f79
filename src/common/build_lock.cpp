#include "common/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

using namespace std::chrono_literals;

namespace {

/// Its tree may hold secrets, devices and set-user-id programs.
constexpr mode_t kFolderMode = S_IRWXU;

/// The variable whose value, the job's folder, marks the processes of a build.
constexpr char kMark[] = "QMBUILD";
/// SIGKILL ends a process at once unless the kernel holds it, on a disk or a network that does not answer.
constexpr auto kLeftoverPatience = 5s;

/// Nothing that a build or the job daemon starts inherits the lock.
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
  BuildLock lock(jobID, std::move(opened));
  lock.endLeftovers();
  return lock;
}

std::optional<BuildLock> BuildLock::takeIfFree(int jobID) {
  const std::filesystem::path folder = jobFolder(jobID);
  FileDescriptor opened = openFolder(folder);
  if (!opened) {
    if (errno == ENOENT) return BuildLock(jobID, std::move(opened));
    throwSystemError("cannot open " + folder.native());
  }
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) == 0) return BuildLock(jobID, std::move(opened));
  if (errno == EWOULDBLOCK) return std::nullopt;
  throwSystemError("cannot lock " + folder.native());
}

std::map<std::string, std::string> BuildLock::stepEnvironment() const {
  return {{kMark, jobFolder(jobID_).native()}, {"TMPDIR", temporaryFolder().native()}};
}

std::filesystem::path BuildLock::temporaryFolder() const { return jobFolder(jobID_) / "tmp"; }

void BuildLock::endLeftovers() const {
  const auto remaining = endMarked(text::cat(kMark, '=', jobFolder(jobID_).native()), kLeftoverPatience);
  if (!remaining.empty()) {
    throw std::runtime_error(text::cat("The folder of job ", jobID_, " is held by what its build left running, ",
                                       "which does not end: ", text::join(remaining, ", ")));
  }
  std::filesystem::remove_all(temporaryFolder());
}
