/*
 * Finds the staged programs, runs them within time bounds, and changes what a test's process or
 * its children meet: environment variables, process ids, system calls that are refused or fail.
 * Paths begin at QM_STAGE, QM_SOURCE and QM_BUILD, which the build has to define. Waits with a
 * limit go through eventually, which polls on the calling thread. OwnSession keeps the leader's
 * status in status_; once that is set, the leader's id is neither signalled nor asked about again.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/process_state.h"

namespace fs = std::filesystem;

fs::path stagedPath(std::string_view relative) { return fs::path(QM_STAGE) / relative; }
fs::path sourcePath(std::string_view relative) { return fs::path(QM_SOURCE) / relative; }

DebianKernel debianKernel() {
  const fs::path peers = sourcePath("build/peers");
  std::error_code error;
  // Given an error code, a missing boot folder yields no entries, so the exception below is
  // thrown, which says how to get the package.
  for (const auto& entry : fs::directory_iterator(peers / "boot", error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("vmlinuz-")) continue;
    // Only the first hyphen is cut at, so vmlinuz-6.1.0-9-amd64 gives 6.1.0-9-amd64. An image
    // without its modules is passed over.
    const fs::path modules = peers / "lib/modules" / name.substr(name.find('-') + 1) / "kernel";
    if (is_directory(modules)) return {entry.path(), modules};
  }
  throw std::runtime_error("no kernel package in " + peers.string() + ": scripts/build unpacks Debian's own");
}
fs::path buildPath(std::string_view relative) { return fs::path(QM_BUILD) / relative; }

fs::path newRepository() { return buildPath("tests/support/new/opt/Dizedared/var/Repository.db"); }

std::string programPath(std::string_view name) {
  for (const char* folder : {"bin", "sbin", "libexec"}) {
    if (const auto path = stagedPath(folder) / name; fs::exists(path)) return path;
  }
  throw std::runtime_error(std::string(name) + " is not built");
}

std::string programCopy(std::string_view name, const fs::path& folder) {
  // The programs find our libraries in ../lib, by their run path.
  fs::create_directories(folder / "lib");
  for (const auto& library : fs::directory_iterator(stagedPath("lib"))) {
    const fs::path name = library.path().filename();
    // Looking for .so anywhere in the name takes in versioned libraries, such as libx.so.1.
    if (!library.is_symlink() && name.native().find(".so") != std::string::npos) {
      fs::copy_file(library.path(), folder / "lib" / name, fs::copy_options::overwrite_existing);
    }
  }
  const fs::path copy = folder / "bin" / name;
  fs::create_directories(copy.parent_path());
  fs::copy_file(programPath(name), copy, fs::copy_options::overwrite_existing);
  return copy;
}

int runWithinBound(const Command& command) {
  ChildProcess child(command);
  if (eventually([&] { return !child.running(); }, kRunBound)) return child.wait();
  child.stop(SIGKILL);
  throw std::runtime_error(
      text::cat(text::join(command.arguments, " "), " did not end within ", kRunBound.count(), " s, and was killed"));
}

Captured runProgram(std::vector<std::string> arguments, std::string_view input) {
  // An empty list throws std::out_of_range here, before anything is started.
  arguments.at(0) = programPath(arguments.at(0));
  return capture({.arguments = std::move(arguments)}, input, runWithinBound);
}

Command projectScript(std::vector<std::string> arguments) {
  arguments.at(0) = sourcePath("scripts") / arguments.at(0);
  return {.arguments = std::move(arguments), .environment = {{"QMSTAGE", QM_STAGE}}};
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The deadline is looked at only after the condition has failed, so the condition is tried at
    // least once, even with a limit of zero. One that blocks can overrun the limit.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer. An empty optional means the variable
  // was unset, which the destructor keeps apart from set but empty.
  if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// held_ is used to initialize leader_, so it must stay declared before it. The comma expression
// sets newSession before spawn reads the command, a copy of the caller's.
OwnSession::OwnSession(Command command)
    : leader_(held_.start([&] { return (command.newSession = true, spawn(command)); })) {}

bool OwnSession::hasEnded() const { return status_ || ::hasEnded(leader_); }

bool OwnSession::reaches(const std::function<bool()>& condition, std::chrono::seconds bound) const {
  bool held = false;
  eventually([&] { return (held = condition()) || hasEnded(); }, bound);
  // The leader may meet the condition and end between the last test of it and hasEnded, so it is
  // tested once more.
  return held || condition();
}

int OwnSession::wait() {
  if (!status_) status_ = reap(0);
  return *status_;
}

void OwnSession::end() {
  // Once the leader is reaped, its id may belong to another group, which the kill below would hit.
  if (status_) return;
  // Killed, a process ends at once unless the kernel holds it, as a mount that does not answer may.
  constexpr std::chrono::seconds kPatience(30);
  ::kill(-leader_, SIGKILL);
  const auto reaped = [&] {
    // The destructor calls end, and an exception that left it would terminate the program. A
    // status set in the handler also ends the polling.
    try {
      status_ = reap(WNOHANG);
    } catch (const std::system_error&) {
      status_ = 0;  // reaped elsewhere already
    }
    return status_.has_value();
  };
  if (!eventually(reaped, kPatience)) {
    ADD_FAILURE() << processName(leader_) << " has not ended " << kPatience.count() << " s after it was killed";
  }
}

std::optional<int> OwnSession::reap(int options) {
  // Waited for but not yet reaped, the leader keeps its id, which is the group's, while the group is let go.
  siginfo_t ended{};
  const bool failed = TEMP_FAILURE_RETRY(::waitid(P_PID, leader_, &ended, WEXITED | WNOWAIT | options)) != 0;
  // With WNOHANG and a leader still running, waitid succeeds and si_pid stays 0. A failed waitid
  // goes on to waitFor.
  if (!failed && ended.si_pid != leader_) return std::nullopt;
  // The group is let go before waitFor reaps the leader, as from then on its id may be given to
  // another process.
  held_.letGo();
  return waitFor(leader_);
}

int inNamespaceWithOurProc(const std::function<int()>& body) {
  const pid_t outer = ::fork();
  if (outer == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Creating a namespace of process ids takes a privilege that a user other than root gets from
    // the user namespace made in the same call.
    if (::unshare(CLONE_NEWPID | (::geteuid() == 0 ? 0 : CLONE_NEWUSER)) != 0) {
      std::perror("unshare");
      ::_exit(1);
    }
    // unshare leaves its caller in the old namespace of process ids; only its next child enters
    // the new one, as process 1. Hence the second fork, with the process between handing the
    // status on.
    const pid_t first = ::fork();
    if (first == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Stays 1 if the body throws, so that the caller sees a failure.
      int status = 1;
      try {
        status = body();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
      }
      ::_exit(status);
    }
    ::_exit(first < 0 ? 1 : waitFor(first));
  }
  return waitFor(outer);
}

bool refuseCalls(std::initializer_list<long> calls, int error) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : calls) {
    // Each call adds a pair: on a match the jump falls through to the refusal, otherwise it skips
    // that one instruction to the next pair. Two calls make 4 + 2 * 2 + 1 = 9 instructions, the
    // last of which allows the rest.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{.len = static_cast<unsigned short>(filter.size()), .filter = filter.data()};
  // The kernel copies the program, so the vector may go afterwards. A filter cannot be removed,
  // and passes on through fork and exec.
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

InjectedFaults::InjectedFaults(const std::vector<std::string>& options, pid_t thread,
                               const std::filesystem::path& said) {
  // Where Yama allows only an ancestor to trace a process.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  // Only its own word tells when it holds the process: /proc shows the process as traced as soon as strace has seized
  // it, and until strace has interrupted it too, what the process does passes untraced.
  const fs::path told = folder_ / "told";
  std::vector<std::string> arguments = {"strace", "--quiet=exit,personality", "-o", said, "-p", text::cat(thread)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  {
    const FileDescriptor errors(::open(told.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!errors) throwSystemError(text::cat("cannot make ", told.native()));
    tracer_.emplace(Command{.arguments = arguments, .errors = errors.get()});
  }
  const std::string attached = text::cat("Process ", thread, " attached");
  // Polling also stops when strace ends early, so the file is read again to tell an attached
  // strace from one that gave up or ran out of time.
  if (!eventually([&] { return readFile(told).find(attached) != std::string::npos || !tracer_->running(); }) ||
      readFile(told).find(attached) == std::string::npos) {
    throw std::runtime_error(text::cat("strace does not trace process ", thread, ": ", readFile(told)));
  }
}
