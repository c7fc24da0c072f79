// The processes that a program started, known by the tree that they form below it, and ended with it.
//
// What a step of a build starts may leave its session and its parent, as fakeroot's daemon does, and a kill -9 leaves
// the program that ran the step no last act. So the program adopts every orphan below it (a subreaper), and once a step
// is over ends its whole tree: each process that the parent links of /proc/PID/stat lead to from it, in every state,
// also one inside an exec, whoever it runs as. What a process calls itself, how its environment reads and which of its
// threads live decide nothing, and nothing outside the tree is waited for or signalled. As a subreaper has every
// descendant below one of its children, the tree is gone once no child is left to reap.
//
// Where the kernel allows, a step runs in a process-id namespace of its own, whose first process is ours, not the
// step's: it ends with its parent (PR_SET_PDEATHSIG), ends all else in the namespace once the step has ended, and its
// end has the kernel end whatever is still there. So a kill -9 of the program takes its steps with it, and the System V
// objects that they made go with their namespace of those. It mounts a /proc of its own too, which shows the
// namespace's processes by the ids that they know themselves by. Root has such namespaces; anyone else has them inside
// a user namespace of their own that maps their user and group to themselves.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

/// How long what a build left has to end once it is asked: long enough for a program to clean up after itself, as
/// fakeroot's daemon removes its System V queues.
inline constexpr std::chrono::seconds kLeftoverGrace{1};
/// How long SIGKILL may take, which ends a process at once unless the kernel holds it, on a disk or a network that does
/// not answer.
inline constexpr std::chrono::seconds kKilledWithin{4};

/// Has every orphan below this process handed to it rather than to init. Throws std::system_error.
void adoptOrphans();

/// Waits for the child, as waitFor does, and reaps every other child that ends meanwhile: what a subreaper adopts may
/// be waited for by another, as fakeroot waits for its daemon to be gone. Throws std::system_error.
int awaitChild(pid_t child);

/// Ends every descendant of this process: asks each with SIGTERM (and SIGCONT, since a stopped process takes nothing
/// else), makes it with SIGKILL once kLeftoverGrace is over, through pidfds, and reaps until no child is left. Returns,
/// as "process PID (NAME)", those that have not ended kKilledWithin after SIGKILL, which only the kernel can cause.
/// Throws std::system_error.
std::vector<std::string> endDescendants();

/// Starts the steps of a build, each in a process-id namespace of its own while the kernel gives one.
class StepConfinement {
 public:
  /// Starts the command as spawn does, in a namespace of its own whose first process exits with the command's status
  /// as a shell gives it. Nothing if the kernel refuses the namespace, now or to an earlier step: the caller starts the
  /// command itself. Throws std::system_error.
  std::optional<pid_t> start(const Command& command);
  /// Why the kernel refuses a namespace, once it has.
  const std::optional<std::string>& refusal() const { return refusal_; }
  /// Why the steps see the host's /proc rather than one of their namespace, once the kernel has refused them that
  /// mount, as a container refuses one where parts of its /proc are masked. They run in their namespace all the same:
  /// that it ends with build-job matters more than how a program that reads its own ids in /proc fares.
  const std::optional<std::string>& hostProc() const { return hostProc_; }

 private:
  void noteProcMount(const FileDescriptor& giver);

  std::optional<std::string> refusal_;
  std::optional<std::string> hostProc_;
};
