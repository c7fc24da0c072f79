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
// step's: it takes its parent's end as its own (PR_SET_PDEATHSIG) before its parent lets the step start, ends all else
// in the namespace once the step has ended, and its end has the kernel end whatever is still there. So a kill -9 of the
// program takes its steps with it, and the System V objects that they made go with their namespace of those. It mounts
// a /proc of its own too, which shows the namespace's processes by the ids that they know themselves by. Root has such
// namespaces; anyone else has them inside a user namespace of their own that maps their user and group to themselves.
// A kernel that refuses that first process its parent's end refuses what the namespace is for, and the steps run as
// where it refuses the namespace. The parent keeps no copy of that process's end of the socket between them, so each
// wait for its word ends with it, at whatever moment of its start it ends.
//
// Every end has a bound, also where the kernel holds a process that SIGKILL has been sent, as inside an exec from a
// file system that does not answer: the kernel holds a namespace's first process in its exit until the namespace's last
// process is gone, so that process tells its parent what it could not end before it exits, and nobody waits for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/process.h"

/// How long what a build left has to end once it is asked: long enough for a program to clean up after itself, as
/// fakeroot's daemon removes its System V queues.
inline constexpr std::chrono::seconds kLeftoverGrace{1};
/// How long SIGKILL may take, which ends a process at once unless the kernel holds it, on a disk or a network that does
/// not answer.
inline constexpr std::chrono::seconds kKilledWithin{4};
/// Between looks at what is still ending, or cannot be told yet.
inline constexpr std::chrono::milliseconds kLookAgain{1};

/// How long a look gives what it has found made to end to be gone before it tells its outcome. Such a process is often
/// caught in its exit, which it finishes within a moment once the kernel lets it run, even on a busy machine; one that
/// the kernel holds does not, and is named that much later.
inline constexpr std::chrono::milliseconds kGoneWithin{100};

/// One end of what a build left, by one deadline, as a step's namespace ends. Its moment is taken before anything is
/// signalled. What started before the moment is asked once, as it is found; what started in its tick or later is not,
/// since that is how what an asked process starts to clean up is told, whatever group, session or parent it has. All of
/// it has until one deadline, kLeftoverGrace after the first asking. Once that is over, each end stops with SIGSTOP,
/// which no process can catch or ignore, all that it finds, and looks again until a look finds nothing of it that
/// runs: only then does it kill what it stopped, so that no process that forks faster than a look outruns it. Start
/// times are in clock ticks, so the moment is the start of the next tick, which the first asking waits for: whatever
/// was there when the end began started before it, and whatever an asked process starts, after it.
class EndByDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  EndByDeadline();
  EndByDeadline(const EndByDeadline&) = delete;
  EndByDeadline& operator=(const EndByDeadline&) = delete;
  /// Kills what it stopped and has not killed, so that nothing is left stopped, however the end ends.
  ~EndByDeadline();

  /// Whether to ask the process that started then to end: once, if it started before the moment. The first asking
  /// waits for the moment.
  bool ask(pid_t pid, std::uint64_t startTime);
  /// Whether the process started before the moment.
  bool startedBefore(std::uint64_t startTime) const { return startTime < moment_; }
  /// kLeftoverGrace after the first asking, or after this first question where nothing has been asked by then.
  Clock::time_point deadline() const;
  /// Whether the deadline has been set and is over.
  bool isOver() const { return deadline_ && Clock::now() >= *deadline_; }
  /// Past the deadline, whether to stop the process that started then, as the end has not stopped it yet.
  bool stop(pid_t pid, std::uint64_t startTime) { return stopped_.emplace(pid, startTime).second; }
  /// Whether the end has stopped the process that started then.
  bool hasStopped(pid_t pid, std::uint64_t startTime) const { return stopped_.contains({pid, startTime}); }
  /// Whether the process that started then is killed now, as the end has not killed it yet.
  bool kill(pid_t pid, std::uint64_t startTime) { return killed_.emplace(pid, startTime).second; }
  bool hasKilled(pid_t pid, std::uint64_t startTime) const { return killed_.contains({pid, startTime}); }

 private:
  /// In the clock of start times.
  std::uint64_t moment_;
  mutable std::optional<Clock::time_point> deadline_;
  std::set<std::pair<pid_t, std::uint64_t>> asked_;
  std::set<std::pair<pid_t, std::uint64_t>> stopped_;
  std::set<std::pair<pid_t, std::uint64_t>> killed_;
};

/// Another process, by a descriptor that names it alone, also once its id has gone to a process that started later.
struct FoundProcess {
  pid_t pid;
  /// None for one that is not waited for, which counts as not ended.
  FileDescriptor handle;
  /// As "process PID (NAME)", while the descriptor was known to name it, and what else is said of it.
  std::string name;
};

/// Leaves of the processes those that have not ended by the deadline, waiting for all at once. Throws
/// std::system_error.
void awaitEnds(std::vector<FoundProcess>& processes, std::chrono::steady_clock::time_point deadline);

/// How many processes that it has found made to end a look may keep by a descriptor, to tell later whether they are
/// still there: a quarter of the descriptors that a process may hold, so that the look keeps enough for its own work,
/// however many the kernel holds at once. Beyond that, they are named without one, as not ended. A build's look holds
/// as many in all, of what it ends at a time and of what it finds made to end.
std::size_t descriptorsToKeep();

/// How one kind of end reaches its processes, whichever they are: the tree below a process, all of a namespace, or
/// what a search found.
struct Ending {
  /// Sends the signals, one after the other, to each process that has not ended.
  std::function<void(std::span<const int> signals)> send;
  /// Waits until every process has ended, or the moment has come, and tells whether all have ended.
  std::function<bool(std::chrono::steady_clock::time_point until)> await;
  /// The deadline of what `send` has asked, if not kLeftoverGrace from then.
  std::function<std::chrono::steady_clock::time_point()> graceEnds = {};
  /// For an end that finds its processes by looks, which what forks faster than a look could outrun: stops each with
  /// SIGSTOP, looking again until a look finds nothing that runs, or the moment has come.
  std::function<void(std::chrono::steady_clock::time_point until)> stop = {};
};

/// Asks each process to end with SIGTERM (and SIGCONT, since a stopped process takes nothing else), unless it gets no
/// grace; once the grace is over, stops all, where the end finds them by looks, and makes them end with SIGKILL, and
/// waits kKilledWithin for that. Returns whether all have ended: one that has not, only the kernel can hold.
bool endAskingFirst(const Ending& ending, bool grace = true);

/// Has every orphan below this process handed to it rather than to init. Throws std::system_error.
void adoptOrphans();

/// This process's children, also those that /proc does not show, as its threads list them: until it reaps one, the
/// id is that child's. An orphan that it has adopted is listed by whichever of its threads the kernel handed it to.
/// Throws std::system_error, also where /proc does not show our own ids (procShowsOwnIds), whose lists would give
/// other processes' ids.
std::vector<pid_t> ownChildren();

/// Waits for the child, as waitFor does, and reaps every other child that ends meanwhile: what a subreaper adopts may
/// be waited for by another, as fakeroot waits for its daemon to be gone. Throws std::system_error.
int awaitChild(pid_t child);

/// What an end of the tree does with a process that somebody has made to end (madeToEnd) before it looked.
enum class MadeToEnd {
  /// A build waits for it, and fails where it does not end.
  Awaited,
  /// The job daemon neither waits for it nor names it, and reaps it whenever it ends: it has made sure that nothing of
  /// the build runs, and goes on to the next job. So too, once the grace is over, with one that the kernel holds in
  /// uninterruptible sleep after it has been made to end, which it names at once rather than wait for, unless it has
  /// ended by the time the daemon tells.
  PassedOver,
};

/// Whether somebody has made the process end: each of its threads is in its exit, or SIGKILL waits for that thread, as
/// for each thread of a process that a fatal signal ends. It runs nothing of its own again, and only the kernel can
/// hold it. Throws std::system_error.
bool madeToEnd(pid_t pid);

/// Ends every descendant of this process by the one deadline of an EndByDeadline, each by a descriptor that names it
/// alone, or a child of ours by its id, as endAskingFirst does, and reaps until no child is left. Returns, as "process
/// PID (NAME)", those that have not ended kKilledWithin after SIGKILL, which only the kernel can cause, or, for the job
/// daemon, that the kernel holds past the grace; a child to reap that /proc does not show; and one that started after
/// the last walk, as "..., which keeps starting processes", as what the stop could not catch within kKilledWithin
/// would. Throws std::system_error, also where a child is left and /proc shows the processes of another namespace than
/// ours: then it signals nothing, as the ids that /proc gives name other processes here.
std::vector<std::string> endDescendants(MadeToEnd madeToEnd = MadeToEnd::Awaited);

/// How a step that runs in a namespace of its own has ended.
struct StepEnd {
  /// As a shell gives it.
  int status = 0;
  /// What its namespace could not end, as "process PID (NAME)": it holds the namespace's first process in its exit,
  /// which nobody waits for.
  std::vector<std::string> notEnded;
  /// Whether the step was started, which the namespace's first process does once it has all it needs: one that ends
  /// before, killed or failed, starts nothing, and its status is its own.
  bool begun = true;
};

/// Starts the steps of a build, each in a process-id namespace of its own while the kernel gives one.
class StepConfinement {
 public:
  /// A step that runs in its namespace, and the socket that it shares with the namespace's first process.
  struct Step {
    pid_t pid;
    FileDescriptor word;
    /// Whether the first process said that all it needs is there, as it does just before it starts the step.
    bool begun;
  };

  /// Starts the command as spawn does, in a namespace of its own whose first process exits with the command's status
  /// as a shell gives it, once it has taken our end as its own. Nothing if the kernel refuses the namespace, or that
  /// end, now or to an earlier step: the caller starts the command itself. A first process that ends before the step
  /// begins, at whatever moment, ends the step with its own status. Throws std::system_error.
  std::optional<Step> start(const Command& command);
  /// Waits for the step's end, and for the end of what it leaves, but never for what the kernel holds. Throws
  /// std::system_error.
  static StepEnd await(const Step& step);
  /// Why the kernel refuses a namespace, or the end of ours that its first process must take, once it has.
  const std::optional<std::string>& refusal() const { return refusal_; }
  /// Why the steps see the host's /proc rather than one of their namespace, once the kernel has refused them that
  /// mount, as a container refuses one where parts of its /proc are masked. They run in their namespace all the same:
  /// that it ends with build-job matters more than how a program that reads its own ids in /proc fares.
  const std::optional<std::string>& hostProc() const { return hostProc_; }

 private:
  /// Notes how the first process's mount of its /proc went. Returns whether it told, as it does just before it starts
  /// the step.
  bool noteProcMount(const FileDescriptor& giver);

  std::optional<std::string> refusal_;
  std::optional<std::string> hostProc_;
};
