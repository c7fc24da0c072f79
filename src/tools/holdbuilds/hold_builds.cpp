#include "tools/holdbuilds/hold_builds.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <span>
#include <system_error>
#include <vector>

#include "common/build_lock.h"
#include "common/files.h"
#include "common/options/tool.h"
#include "common/options/tool_failure.h"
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

/// The jobs that have a folder, in order: none if var/jobs is missing. A link in var/jobs is no job's folder, and
/// build-job would not open it.
std::vector<int> jobsWithFolders() {
  std::vector<int> jobs;
  const auto folders = paths::installed("var/jobs");
  std::error_code unread;
  std::filesystem::directory_iterator listing(folders, unread);
  if (unread && unread != std::errc::no_such_file_or_directory) {
    throw std::system_error(unread, "cannot read " + folders.native());
  }
  for (const auto& entry : listing) {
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

/// How many folders a process may hold, one descriptor for each, with its limit of open files raised as far as the
/// system lets it: above the hard limit only root may go, and only as far as the kernel lets a process.
std::size_t roomForFolders(std::size_t folders) {
  const rlim_t needed = folders + kOtherFiles;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throwSystemError("cannot read the limit of open files");
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    const rlimit raised{needed, needed};
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      limit.rlim_cur = std::min(limit.rlim_max, needed);
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throwSystemError("cannot raise the limit of open files");
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return folders;
  if (limit.rlim_cur <= kOtherFiles) {
    tool::fail("install: the limit of open files, ", limit.rlim_cur, ", leaves no room to hold the job folders in ",
               paths::installed("var/jobs").native(),
               "; nothing has been changed. Raise it (ulimit -n) and run install again");
  }
  return limit.rlim_cur - kOtherFiles;
}

/// Each folder by the lock that build-job holds while it runs; for one that is held, install says so and waits.
std::vector<BuildLock> holdFolders(std::span<const int> jobs) {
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

void waitForTheEndOfInput() {
  char ignored[64];
  while (TEMP_FAILURE_RETRY(::read(STDIN_FILENO, ignored, sizeof ignored)) > 0) {
  }
}

/// Holds the folders in a process of its own, which keeps them until standard input ends, as this one does, and
/// returns once it holds them all. Where it cannot, it has said why, and this one ends too.
void holdInAChild(std::span<const int> jobs) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throwSystemError("cannot make a pipe");
  FileDescriptor reading(ends[0]), writing(ends[1]);
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) throwSystemError("cannot start a process to hold more folders");
  if (child == 0) {
    reading = FileDescriptor();
    try {
      const std::vector<BuildLock> held = holdFolders(jobs);
      writing.write("held");
      writing = FileDescriptor();
      waitForTheEndOfInput();
      ::_exit(EXIT_SUCCESS);
    } catch (const ToolFailure& failure) {
      tool::say(failure.what());
    } catch (const std::exception& error) {
      tool::say(tool::name, ": ", error.what());
    }
    ::_exit(EXIT_FAILURE);
  }
  writing = FileDescriptor();
  if (reading.readToEnd() != "held") std::exit(EXIT_FAILURE);
}

}  // namespace

int holdBuilds(int argc, char** /*argv*/) {
  // It speaks for scripts/install, whose step it is, and whose messages it gives.
  tool::name = "install";
  if (argc != 1) tool::fail("install: holdbuilds takes no arguments");
  const FileDescriptor installation = holdInstallation();
  const std::vector<int> jobs = jobsWithFolders();
  // Where one process may not hold them all, others hold the first, each as many as it may.
  const std::size_t room = roomForFolders(jobs.size());
  std::span<const int> rest(jobs);
  for (; rest.size() > room; rest = rest.subspan(room)) holdInAChild(rest.first(room));
  const std::vector<BuildLock> held = holdFolders(rest);
  std::cout << "held" << std::endl;
  waitForTheEndOfInput();
  return 0;
}
