#include "common/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

using namespace std::chrono_literals;

namespace {

/// The variable whose value, the job's folder, marks the processes of a build.
constexpr char kMark[] = "QMBUILD";
/// SIGKILL ends a process at once unless the kernel holds it, on a disk or a network that does not answer.
constexpr auto kLeftoverPatience = 5s;

/// Nothing that a build or the job daemon starts inherits the lock.
FileDescriptor openFolder(const std::filesystem::path& folder) {
  return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void lock(const FileDescriptor& opened, const std::filesystem::path& folder) {
  if (TEMP_FAILURE_RETRY(::flock(opened.get(), LOCK_EX)) != 0) throwSystemError("cannot lock " + folder.native());
}

/// Whoever finds a job's folder must find it held, or take a build that is starting for one that has ended. So the
/// folder is made under a name that no job has, locked, and only then named for the job. Its tree may hold secrets,
/// devices and set-user-id programs, and the folder is made for our user alone. Returns nothing if another build of
/// the job has made it meanwhile.
std::optional<FileDescriptor> makeLocked(const std::filesystem::path& folder) {
  // Jobs are named by their numbers, so none has a name that begins with a dot.
  TemporaryDirectory made(text::cat('.', folder.filename().native()), folder.parent_path());
  FileDescriptor opened = openFolder(made.path());
  if (!opened) throwSystemError("cannot open " + made.path().native());
  lock(opened, made.path());
  if (!made.keepAsNew(folder)) return std::nullopt;
  return opened;
}

FileDescriptor lockFolder(const std::filesystem::path& folder) {
  while (true) {
    if (FileDescriptor opened = openFolder(folder)) {
      lock(opened, folder);
      return opened;
    }
    if (errno != ENOENT) throwSystemError("cannot open " + folder.native());
    if (auto made = makeLocked(folder)) return std::move(*made);
    // Another build of the job made it first, and we wait for that one as for any other.
  }
}

}  // namespace

std::filesystem::path jobFolder(int jobID) { return paths::installed(text::cat("var/jobs/", jobID)); }

BuildLock BuildLock::take(int jobID) {
  BuildLock taken(jobID, lockFolder(jobFolder(jobID)));
  // A build-job that was killed may have left its steps running.
  taken.endLeftovers();
  return taken;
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
