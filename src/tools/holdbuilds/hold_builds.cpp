#include "tools/holdbuilds/hold_builds.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "common/build_lock.h"
#include "common/files.h"
#include "common/lock_file.h"
#include "common/options/tool.h"
#include "common/options/tool_failure.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"

namespace {

/// What the program opens besides the folders: the standard streams, the lock of the installation, a pipe, a listing.
constexpr rlim_t kOtherFiles = 64;

/// Whether what poll saw of a pipe's reading end says that it has no writer left. What comes on it, which is nothing,
/// is passed over.
bool writersHaveEnded(pollfd& watched) {
  char ignored[64];
  if ((watched.revents & POLLIN) != 0) return TEMP_FAILURE_RETRY(::read(watched.fd, ignored, sizeof ignored)) <= 0;
  return watched.revents != 0;
}

/// Polls the descriptors until `ended` says, of what poll saw, that the wait is over; an error of poll ends it too.
template <std::size_t N, typename Ended>
void waitUntil(std::array<pollfd, N>& watched, Ended ended) {
  while (true) {
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ended()) return;
  }
}

struct Pipe {
  FileDescriptor reading;
  FileDescriptor writing;
};

Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throwSystemError("cannot make a pipe");
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

/// Ends the program, with status 0, as soon as install has ended, or closed the program's standard input, and no
/// process that renames install's files holds the pipe `renames` any more, whatever the program waits for meanwhile:
/// another install, a build, or a helper. Install's end is watched too, since a shell that install starts, as for a
/// command's output, holds the input open for as long as it runs. The renames run on after install is killed, and the
/// builds wait until the last of them has ended, since the installation is all of one release only then. The thread
/// does nothing else.
void endWithInstall(pid_t install, FileDescriptor renames) {
  FileDescriptor process = openProcessId(install);
  if (!process) ::_exit(EXIT_SUCCESS);
  std::thread([process = std::move(process), renames = std::move(renames)] {
    std::array<pollfd, 2> ends{
        {{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0}, {.fd = process.get(), .events = POLLIN, .revents = 0}}};
    waitUntil(ends, [&] { return ends[1].revents != 0 || writersHaveEnded(ends[0]); });
    // Before install opens it, the pipe has had no writer, which poll tells as one that has ended.
    std::array<pollfd, 1> renaming{{{.fd = renames.get(), .events = POLLIN, .revents = 0}}};
    waitUntil(renaming, [&] { return writersHaveEnded(renaming[0]); });
    ::_exit(EXIT_SUCCESS);
  }).detach();
}

/// Takes, on install's descriptor, the lock that every install of this installation takes first and every build shares
/// while it runs, waiting for whoever holds it. Install's descriptor holds it on, also past the program's end, for as
/// long as install, or what install gives it to, has it open.
LockFile holdInstallation(int descriptor) {
  const auto path = paths::installed("var/install.lock");
  LockFile installation(path, FileDescriptor(descriptor));
  if (!installation.takeIfFree()) {
    // An install holds it alone, and builds share it.
    const bool builds = LockFile(path, kInstallLockMode).shareIfFree();
    tool::say("install: waiting for ", builds ? "the builds" : "another install", " of ",
              paths::installed("").parent_path().native(), " to end");
    installation.take();
  }
  return installation;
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
    const std::optional<int> job = text::toNumber<int>(name);
    if (!job || jobFolder(*job).filename() != name) continue;
    std::error_code gone;
    if (entry.symlink_status(gone).type() == std::filesystem::file_type::directory) jobs.push_back(*job);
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

/// A process of holdbuilds' own, which holds the folders of the jobs from `first` to `last`.
struct Helper {
  int first = 0;
  int last = 0;

  std::string folders() const { return text::cat("the folders of jobs ", first, " to ", last); }
};

/// How a helper ended, as waitid tells, in the words of scripts/install: "was killed by SIGKILL".
std::string howItEnded(const siginfo_t& end) {
  if (end.si_code == CLD_EXITED) return text::cat("ended with status ", end.si_status);
  return text::cat("was killed by SIG", text::orEmpty(sigabbrev_np(end.si_status)));
}

/// What a helper does: it holds the folders, says so on the pipe, and keeps them until holdbuilds ends, however that
/// ends, even while it waits in a lock. Install hears of holdbuilds' end by the end of holdbuilds' standard output,
/// which it therefore shares with nobody. The lock of the installation, which it shares, keeps a second install waiting
/// for this one until the helper has ended too.
[[noreturn]] void helpToHold(pid_t holdbuilds, std::span<const int> jobs, const FileDescriptor& said) {
  // Without it, the helper would hold its folders past holdbuilds' end, and every build of them would wait for good.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    tool::say("install: the process that was to hold ", Helper{jobs.front(), jobs.back()}.folders(),
              " cannot end with holdbuilds, which the kernel refuses it (prctl(PR_SET_PDEATHSIG): ",
              std::strerror(errno), "); nothing has been changed");
    ::_exit(EXIT_FAILURE);
  }
  // Were holdbuilds gone before the signal was asked for, none would come.
  if (::getppid() != holdbuilds) ::_exit(EXIT_FAILURE);
  const FileDescriptor nothing = FileDescriptor::open("/dev/null", O_RDWR);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO}) {
    if (::dup2(nothing.get(), stream) < 0) ::_exit(EXIT_FAILURE);
  }
  try {
    const std::vector<BuildLock> held = holdFolders(jobs);
    said.write("held");
    for (;;) ::pause();
  } catch (const ToolFailure& failure) {
    tool::say(failure.what());
  } catch (const std::exception& error) {
    tool::say(tool::name, ": ", error.what());
  }
  ::_exit(EXIT_FAILURE);
}

/// Starts a helper for the jobs, and returns once it holds their folders. Where it cannot, it has said why, or this
/// says how it ended, and holdbuilds ends too.
std::pair<pid_t, Helper> holdInAHelper(std::span<const int> jobs) {
  auto [reading, writing] = makePipe();
  const Helper helper{jobs.front(), jobs.back()};
  const pid_t holdbuilds = ::getpid();
  std::cout.flush();
  const pid_t child = ::fork();
  if (child < 0) throwSystemError("cannot start a process to hold more folders");
  if (child == 0) {
    reading = FileDescriptor();
    helpToHold(holdbuilds, jobs, writing);
  }
  writing = FileDescriptor();
  std::string said(std::string_view("held").size(), '\0');
  said.resize(reading.read(said.data(), said.size()));
  if (said == "held") return {child, helper};
  siginfo_t end{};
  if (TEMP_FAILURE_RETRY(::waitid(P_PID, child, &end, WEXITED)) != 0) throwSystemError("cannot wait for a process");
  // One that failed has said why.
  if (end.si_code == CLD_EXITED && end.si_status == EXIT_FAILURE) std::exit(EXIT_FAILURE);
  tool::fail("install: the process that was to hold ", helper.folders(), ' ', howItEnded(end),
             "; nothing has been changed");
}

/// Returns never: install's end ends the program, and so does a helper's end, which lets builds of its jobs start.
[[noreturn]] void keepHolding(const std::map<pid_t, Helper>& helpers) {
  if (helpers.empty()) {
    for (;;) ::pause();
  }
  siginfo_t end{};
  if (TEMP_FAILURE_RETRY(::waitid(P_ALL, 0, &end, WEXITED)) != 0) throwSystemError("cannot wait for a process");
  tool::fail("install: the process that held ", helpers.at(end.si_pid).folders(), ' ', howItEnded(end),
             ", so that builds of those jobs may start");
}

}  // namespace

int holdBuilds(int argc, char** argv) {
  // It speaks for scripts/install, whose step it is, and whose messages it gives.
  tool::name = "install";
  const std::optional<pid_t> install = argc == 3 ? text::toNumber<pid_t>(argv[1]) : std::nullopt;
  const std::optional<int> lock = argc == 3 ? text::toNumber<int>(argv[2]) : std::nullopt;
  if (!install || *install <= 0 || !lock || *lock <= STDERR_FILENO) {
    tool::fail(
        "install: holdbuilds takes the process id of the install that it holds for, and install's descriptor of "
        "var/install.lock");
  }
  // Install takes an interrupt only once its switch to the new release has ended, and the builds must wait until then:
  // a signal to its process group, as Ctrl-C sends, leaves the hold, and its helpers, to end with install.
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) std::signal(signal, SIG_IGN);
  // Install's renames open the pipe's writing end through /proc as they start, so that the program sees when the last
  // of them has ended.
  FileDescriptor renames = makePipe().reading;
  const int renamesDescriptor = renames.get();
  endWithInstall(*install, std::move(renames));
  const LockFile installation = holdInstallation(*lock);
  const std::vector<int> jobs = jobsWithFolders();
  // Where one process may not hold them all, helpers hold the first, each as many as it may.
  const std::size_t room = roomForFolders(jobs.size());
  std::map<pid_t, Helper> helpers;
  std::span<const int> rest(jobs);
  for (; rest.size() > room; rest = rest.subspan(room)) helpers.insert(holdInAHelper(rest.first(room)));
  const std::vector<BuildLock> held = holdFolders(rest);
  std::cout << "held " << renamesDescriptor << std::endl;
  keepHolding(helpers);
}
