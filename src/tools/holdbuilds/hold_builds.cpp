#include "tools/holdbuilds/hold_builds.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/build_lock.h"
#include "common/files.h"
#include "common/held_signals.h"
#include "common/installation_user.h"
#include "common/lock_file.h"
#include "common/options/tool.h"
#include "common/options/tool_failure.h"
#include "common/paths.h"
#include "common/text.h"

namespace {

/// What the program opens besides the folders: the standard streams, the gate and the lock of the installation, a
/// pipe, a listing.
constexpr rlim_t kOtherFiles = 64;

struct Pipe {
  FileDescriptor reading;
  FileDescriptor writing;
};

Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throwSystemError("cannot make a pipe");
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

/// How install names a build that it waits for: by its job, as its build-job was started ("job 3 (build-job 812)"), or
/// by its process alone where that cannot be read.
std::string buildOf(pid_t process) {
  std::vector<std::string> arguments;
  try {
    arguments = text::split(readFile(text::cat("/proc/", process, "/cmdline")), '\0');
  } catch (const std::system_error&) {
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view job = arguments[i];
    if (job == "-j" && i + 1 < arguments.size())
      job = arguments[i + 1];
    else if (job.starts_with("-j"))
      job.remove_prefix(2);
    else
      continue;
    if (text::toNumber<int>(job)) return text::cat("job ", job, " (build-job ", process, ')');
  }
  return text::cat("process ", process);
}

/// "the build of job 3 (build-job 812)", or "the builds of job 3 (build-job 812) and job 4 (build-job 901)".
std::string buildsOf(const std::set<pid_t>& processes) {
  std::vector<std::string> builds;
  for (const pid_t process : processes) builds.push_back(buildOf(process));
  std::string named = builds.back();
  builds.pop_back();
  if (!builds.empty()) named = text::cat(text::join(builds, ", "), " and ", named);
  return text::cat(builds.empty() ? "the build of " : "the builds of ", named);
}

/// How often install looks again at who holds the lock of the installation while it waits for it.
constexpr int kLookAgainMs = 100;

/// The gate, which every install of this installation takes first and every build passes through as it starts: from
/// the moment that an install holds it, no build starts until the install has ended. Waits for another install that
/// holds it; a build that passes through holds it for a moment only.
LockFile passTheGate() {
  LockFile gate(paths::installed("var/install.gate"), kInstallLockMode);
  if (!gate.takeIfFree()) {
    const auto holders = gate.holders();
    if (std::ranges::any_of(holders, [](const LockHolder& holder) { return holder.alone && !holder.waits; })) {
      tool::say("install: waiting for another install of ", paths::installed("").parent_path().native(), " to end");
    }
    gate.take();
  }
  return gate;
}

/// Takes, on install's descriptor, the lock that every build shares while it runs, waiting for the builds that had
/// begun before the gate was taken, and naming them as the wait begins and whenever the builds waited for change.
/// Install's descriptor holds it on, also past the program's end, for as long as install, or what install gives it to,
/// has it open. An install of a release that had no gate takes the lock alone, and is waited for too.
LockFile holdInstallation(int descriptor) {
  LockFile installation(paths::installed("var/install.lock"), FileDescriptor(descriptor));
  const std::string home = paths::installed("").parent_path().native();
  std::optional<std::string> said;
  while (!installation.takeIfFree()) {
    std::set<pid_t> builds;
    bool anotherInstall = false;
    for (const LockHolder& holder : installation.holders()) {
      if (holder.waits) continue;
      if (holder.alone)
        anotherInstall = true;
      else if (holder.process > 0)
        builds.insert(holder.process);
    }
    const std::string waiting = anotherInstall   ? text::cat("another install of ", home)
                                : builds.empty() ? text::cat("the builds of ", home)
                                                 : buildsOf(builds);
    // A build that has ended since the lock was asked for is gone from the list too, and the lock is asked for again.
    if (waiting != said && (!said || anotherInstall || !builds.empty())) {
      tool::say("install: waiting for ", waiting, " to end");
      said = waiting;
    }
    ::poll(nullptr, 0, kLookAgainMs);
  }
  return installation;
}

}  // namespace

std::string howItEnded(const siginfo_t& end) {
  if (end.si_code == CLD_EXITED) return text::cat("ended with status ", end.si_status);
  return text::cat("was killed by ", signalName(end.si_status));
}

namespace {

/// Who must own what install cannot open: the installation's user, who runs install.
std::string installationsUser() {
  const std::optional<installation::User> owner = installation::user();
  return owner ? owner->said() : "the installation's user";
}

}  // namespace

FileDescriptor makeLocks() {
  FileDescriptor installation;
  for (const char* name : {"var/install.gate", "var/install.lock"}) {
    const std::filesystem::path path = paths::installed(name);
    try {
      // The gate's descriptor goes as the lock's takes its place: the steps inherit the lock alone.
      installation = openInheritedLock(path, kInstallLockMode);
      if (::chmod(path.c_str(), kInstallLockMode) != 0 && errno != EPERM)
        throwSystemError("cannot change " + path.native());
    } catch (const NotALock& error) {
      tool::fail("install: ", error.what(), " while no build runs, and run install again; nothing has been changed");
    } catch (const std::system_error& error) {
      tool::fail("install: ", error.what(), "; nothing has been changed. Give it to ", installationsUser(),
                 ", whose installation it is, or remove it while no build runs, and run install again");
    }
  }
  return installation;
}

namespace {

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
                 " could not be waited for: give the folder to ", installationsUser(),
                 ", whose installation it is, or remove it, and run install again");
    }
  }
  return held;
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

}  // namespace

std::optional<std::string> Hold::helperHasEnded() const {
  for (const auto& [process, helper] : helpers) {
    siginfo_t end{};
    if (::waitid(P_PID, process, &end, WEXITED | WNOHANG | WNOWAIT) == 0 && end.si_pid == process)
      return text::cat("the process that held ", helper.folders(), ' ', howItEnded(end),
                       ", so that builds of those jobs may start");
  }
  return std::nullopt;
}

bool Hold::isHelper(pid_t process) const { return helpers.contains(process); }

Hold holdTheInstallation(int lock) {
  Hold hold{.gate = passTheGate(), .installation = holdInstallation(lock), .folders = {}, .helpers = {}};
  const std::vector<int> jobs = jobsWithFolders();
  // Where one process may not hold them all, helpers hold the first, each as many as it may.
  const std::size_t room = roomForFolders(jobs.size());
  std::span<const int> rest(jobs);
  for (; rest.size() > room; rest = rest.subspan(room)) hold.helpers.insert(holdInAHelper(rest.first(room)));
  hold.folders = holdFolders(rest);
  return hold;
}
