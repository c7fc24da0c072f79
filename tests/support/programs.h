// Where tests find the real programs, and how they run them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "support/process_state.h"

/// A path in the staged installation, the source tree and the build folder.
std::filesystem::path stagedPath(std::string_view relative);
std::filesystem::path sourcePath(std::string_view relative);
std::filesystem::path buildPath(std::string_view relative);

/// The template of a new repository, as an installation gets it. Tests that copy it need the target new-repository.
std::filesystem::path newRepository();

/// Debian's own kernel package, which scripts/build unpacks into build/peers without installing it.
struct DebianKernel {
  std::filesystem::path image;
  /// The folder that holds drivers/, fs/ and the rest.
  std::filesystem::path modules;
};
/// Throws std::runtime_error, saying how to get it, when it has not been unpacked.
DebianKernel debianKernel();

/// The path of one of our programs, in whichever folder it is delivered.
std::string programPath(std::string_view name);

/// A copy of one of our programs with our libraries, in bin/ and lib/ below the folder, for a test that runs it as
/// another user, who may not reach the build: a clone under root's home is shut to everybody else.
std::string programCopy(std::string_view name, const std::filesystem::path& folder);

/// How long a test lets a program run, well below the suite's own bound on a test.
inline constexpr std::chrono::seconds kRunBound{100};
/// Runs the command to its end, as `run` does, within kRunBound: past it, the command is killed and std::runtime_error
/// names it, so that a program that hangs fails its test saying so, rather than hold the suite until the suite's bound
/// ends the test without a word.
int runWithinBound(const Command& command);

/// Runs one of our programs, named by the first argument, to its end, within kRunBound.
Captured runProgram(std::vector<std::string> arguments, std::string_view input = {});

/// One of scripts/, named by the first argument, set to work on this build.
Command projectScript(std::vector<std::string> arguments);

/// Polls until the condition holds; false if it never does.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30));

/// Sets an environment variable for its own lifetime.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value);
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// Moves the test into a folder for as long as it lives.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_ = std::filesystem::current_path();
};

/// A command in a session of its own, whose process group it leads, as a test starts what it holds at a moment, by a
/// SIGSTOP that strace injects or another: a test that returns early, at a failed assertion or a thrown error, leaves
/// none of the group behind it, stopped or running. Unless the leader has been waited for, the group is killed when
/// this object goes, while the leader is not yet reaped and so its id is still the group's, and the leader is reaped
/// within a bound. What has left the group, as a daemon that starts a session of its own, is not reached. Held, the
/// group is killed too when the test is interrupted, which runs no destructor.
class OwnSession {
 public:
  explicit OwnSession(Command command);
  OwnSession(const OwnSession&) = delete;
  OwnSession& operator=(const OwnSession&) = delete;
  ~OwnSession() { end(); }

  /// The leader's id, which is the group's and the session's.
  pid_t pid() const { return leader_; }
  /// Whether the leader has ended, although it may not have been reaped yet.
  bool hasEnded() const;
  /// Polls until the condition holds, or the leader ends, or the bound is over; whether the condition held. A leader
  /// that has ended leaves nothing to wait for, whatever it left behind.
  bool reaches(const std::function<bool()>& condition, std::chrono::seconds bound) const;
  /// Waits for the leader, and gives its status as a shell would.
  int wait();
  /// Kills the group, unless the leader has been waited for, and reaps the leader.
  void end();

 private:
  /// Lets go of the group once the leader has ended, and reaps the leader; nothing while it runs.
  std::optional<int> reap(int options);

  HeldGroup held_;
  pid_t leader_;
  std::optional<int> status_;
};

/// Runs the body as the first process of a new namespace of process ids whose /proc is still ours, as `unshare --pid`
/// without a /proc of its own leaves it, and gives its status. Needs root, or a user namespace (requireUserNamespace).
int inNamespaceWithOurProc(const std::function<int()>& body);

/// Has the kernel refuse the system calls to this process and what it starts with the error, as some filters of
/// containers do. Only root may set a filter without giving up what a setuid or setgid program gains. Returns whether
/// it is set.
bool refuseCalls(std::initializer_list<long> calls, int error);

/// Has strace fail the system calls of this process, or of another thread, that `options` choose while it lives, as
/// when no descriptor is to spare: "-e", "trace=openat", "-e", "inject=openat:error=EMFILE", and "-P", PATH for only
/// those that name PATH. What it traces goes to `said`. Once constructed, strace holds the process.
class InjectedFaults {
 public:
  explicit InjectedFaults(const std::vector<std::string>& options, pid_t thread = ::getpid(),
                          const std::filesystem::path& said = "/dev/null");
  InjectedFaults(const InjectedFaults&) = delete;
  InjectedFaults& operator=(const InjectedFaults&) = delete;
  // Asked to end, strace lets go of the process, which goes on untraced.
  ~InjectedFaults() { tracer_->stop(SIGTERM); }

 private:
  /// Where strace says what it does of its own.
  TemporaryDirectory folder_;
  std::optional<ChildProcess> tracer_;
};
