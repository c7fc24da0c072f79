#include "tools/holdbuilds/hold_builds.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <system_error>
#include <vector>

#include "common/build_lock.h"
#include "common/files.h"
#include "common/options/tool.h"
#include "common/paths.h"

namespace {

/// What the program opens besides the folders: the standard streams, the lock of the installation, a listing.
constexpr rlim_t kOtherFiles = 64;

/// Takes the lock that every install of this installation takes first, waiting for the one that holds it.
FileDescriptor holdInstallation() {
  const auto lockFile = paths::installed("var/install.lock");
  FileDescriptor held = FileDescriptor::open(lockFile, O_RDWR | O_CREAT, 0644);
  if (::flock(held.get(), LOCK_EX | LOCK_NB) == 0) return held;
  if (errno != EWOULDBLOCK) throwSystemError("cannot lock " + lockFile.native());
  tool::say("install: waiting for another install of ", paths::installed("").parent_path().native(), " to end");
  if (TEMP_FAILURE_RETRY(::flock(held.get(), LOCK_EX)) != 0) throwSystemError("cannot lock " + lockFile.native());
  return held;
}

/// The jobs that have a folder, in order. A link in var/jobs is no job's folder, and build-job would not open it.
std::vector<int> jobsWithFolders() {
  std::vector<int> jobs;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(paths::installed("var/jobs"), missing)) {
    const std::string name = entry.path().filename();
    int job = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), job);
    if (error != std::errc() || end != name.data() + name.size() || jobFolder(job).filename() != name) continue;
    std::error_code gone;
    if (entry.symlink_status(gone).type() == std::filesystem::file_type::directory) jobs.push_back(job);
  }
  std::ranges::sort(jobs);
  return jobs;
}

/// One descriptor for each folder: the limit of open files goes as far up as the system lets it, and where even that is
/// too low, nothing is held and install stops before it has changed anything.
void allowOpenFiles(std::size_t folders) {
  const rlim_t needed = folders + kOtherFiles;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throwSystemError("cannot read the limit of open files");
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return;
  // Above the hard limit only root may go, and only as far as the kernel lets a process.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    const rlimit raised{needed, needed};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
    tool::fail("install: the ", folders, " job folders in ", paths::installed("var/jobs").native(), " need ", needed,
               " open files, and the limit is ", limit.rlim_max,
               "; nothing has been changed. Raise the limit (ulimit -n), or remove the folders of jobs that are done,"
               " and run install again");
  }
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throwSystemError("cannot raise the limit of open files");
}

/// Each folder by the lock that build-job holds while it runs; for one that is held, install says so and waits.
std::vector<BuildLock> holdFolders(const std::vector<int>& jobs) {
  std::vector<BuildLock> held;
  held.reserve(jobs.size());
  for (const int job : jobs) {
    try {
      std::optional<BuildLock> free = BuildLock::takeIfFree(job);
      if (!free) {
        tool::say("install: waiting for the build of job ", job, " to end");
        free = BuildLock::takeIfThere(job);
      }
      // One that is gone since it was listed holds no build.
      if (free->hasFolder()) held.push_back(std::move(*free));
    } catch (const std::system_error& error) {
      if (error.code() != std::errc::permission_denied) throw;
      tool::fail("install: ", error.what(), "; nothing has been changed. A build of job ", job,
                 " could not be waited for: give the folder to the user that runs install, or remove it,"
                 " and run install again");
    }
  }
  return held;
}

}  // namespace

int holdBuilds(int argc, char** /*argv*/) {
  // It speaks for scripts/install, whose step it is, and whose messages it gives.
  tool::name = "install";
  if (argc != 1) tool::fail("install: holdbuilds takes no arguments");
  const FileDescriptor installation = holdInstallation();
  const std::vector<int> jobs = jobsWithFolders();
  allowOpenFiles(jobs.size());
  const std::vector<BuildLock> held = holdFolders(jobs);
  std::cout << "held" << std::endl;
  char ignored[64];
  while (TEMP_FAILURE_RETRY(::read(STDIN_FILENO, ignored, sizeof ignored)) > 0) {
  }
  return 0;
}
