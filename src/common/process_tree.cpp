#include "common/process_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ranges>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/files.h"
#include "common/text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Between looks at a tree whose processes are asked to end, which may take their grace: each look reads the stat of
/// every process of the machine.
constexpr auto kAskAgain = 10ms;
/// How long the first asking of an end waits at a time for its moment.
constexpr auto kTickWait = 1ms;

/// How many looks a process gets in which threads that no look had listed before come while others go, before it counts
/// as one that runs: one that keeps starting threads that end by themselves may never be seen still. One that has been
/// killed starts none, and only loses threads, each once, however slowly a busy machine lets them go.
constexpr int kLooksWhileReleased = 8;
/// How many looks in a row must find every thread ending and none coming or going: the kernel's listing of a process's
/// threads stops short at one that is released while it is listed, and so may leave out one that runs.
constexpr int kStillLooks = 2;

/// The most processes that a look keeps by a descriptor while it waits for them to be gone.
constexpr std::size_t kMostKeptDescriptors = 256;

/// Among the flags of /proc/PID/stat, that of a thread in its exit.
constexpr std::uint64_t kExiting = 0x4;

/// The fields of FOLDER/stat, as statFields reads them, or nothing if the process has been reaped, or /proc keeps it
/// from us: then it is another user's, as hidepid keeps them, or one of ours that the kernel hides from its own user,
/// as a setgid program.
std::optional<std::vector<std::string>> shownStat(const std::filesystem::path& folder) {
  try {
    return statFields(folder);
  } catch (const std::system_error& error) {
    if (closedToUs(error.code().value())) return {};
    throw;
  }
}

/// How the end of a tree names a process that started after its last walk, as one that keeps starting others does.
constexpr std::string_view kKeepsStarting = ", which keeps starting processes";

/// The processes that /proc lists, by the id of their parent.
std::unordered_multimap<pid_t, pid_t> listChildren() {
  std::unordered_multimap<pid_t, pid_t> children;
  for (const pid_t pid : idsIn("/proc")) {
    const auto fields = shownStat(text::cat("/proc/", pid));
    const auto parent = fields ? statField(*fields, kParentField) : std::nullopt;
    if (parent) children.emplace(static_cast<pid_t>(*parent), pid);
  }
  return children;
}

/// This process's id as /proc shows it, which in a step's namespace may be the host's.
pid_t ownId() {
  const auto id = text::toNumber<pid_t>(std::filesystem::read_symlink("/proc/self").native());
  return id ? *id : ::getpid();
}

/// The children of the process whose folder of /proc this is, as its threads list them: none once it has gone.
std::vector<pid_t> childrenIn(const std::string& process) {
  std::vector<pid_t> children;
  // What a thread forked goes to its process's first thread that lives, the main one mostly, as the thread ends: that
  // one is read last, so that a child that moves meanwhile is met there.
  for (const pid_t thread : idsIn(process + "/task") | std::views::reverse) {
    const auto listed = readFileIfThere(text::cat(process, "/task/", thread, "/children"));
    for (const std::string& word : text::words(listed.value_or(""))) {
      if (const auto child = text::toNumber<pid_t>(word)) children.push_back(*child);
    }
  }
  return children;
}

/// Whether the thread whose folder of /proc this is has ended and been released, as its process lists it no more. At
/// hidepid=2 the folder of a thread that /proc keeps from us reads as gone too, but then so does the whole listing.
/// Throws std::system_error.
bool released(const std::filesystem::path& thread) {
  const auto id = text::toNumber<pid_t>(thread.filename().native());
  const std::vector<pid_t> threads = idsIn(thread.parent_path());
  return id && !threads.empty() && std::ranges::find(threads, *id) == threads.end();
}

/// What a look at one thread of a process tells of the process's end.
enum class ThreadEnd {
  Runs,
  /// In its exit, or SIGKILL waits for it.
  Ending,
  /// Released since its process listed it. That ends the thread, but whether somebody made the process end it does not
  /// tell: a thread ends by itself too, and one that execs takes over the main thread's id, whose process runs on.
  Released,
};

/// Whether SIGKILL waits for the thread whose folder of /proc this is, as its status shows what waits for it and for
/// its whole process; nothing where the status is gone. Throws std::system_error.
std::optional<bool> killPending(const std::string& thread) {
  std::optional<std::string> status;
  try {
    status = readOfProcess(thread + "/status");
    if (!status) return {};
  } catch (const std::system_error&) {
    // What /proc keeps from us tells nothing of it.
    return false;
  }
  return std::ranges::any_of(std::array{"ShdPnd", "SigPnd"}, [&](std::string_view pending) {
    const auto signals = text::toNumber<std::uint64_t>(procValue(*status, pending).value_or(""), 16);
    return (signals.value_or(0) & (std::uint64_t{1} << (SIGKILL - 1))) != 0;
  });
}

/// Whether the thread whose stat the fields are is in its exit.
bool exiting(const std::vector<std::string>& fields) {
  return (statField(fields, kFlagsField).value_or(0) & kExiting) != 0;
}

/// What the thread whose folder of /proc this is, and whose stat the fields are (none where it was gone by then), tells
/// of its end. A status read while its thread is released shows nothing waiting, and a thread takes its SIGKILL
/// before it begins its exit: so the exit is read again after what waits. A thread that is gone by then has been
/// released, which at hidepid=2 tells itself from one that /proc keeps from us, as its whole listing reads as gone.
/// Throws std::system_error.
ThreadEnd threadEnd(const std::string& thread, const std::optional<std::vector<std::string>>& fields) {
  const auto releasedOrRuns = [&] { return released(thread) ? ThreadEnd::Released : ThreadEnd::Runs; };
  if (!fields) return releasedOrRuns();
  if (exiting(*fields)) return ThreadEnd::Ending;
  const auto pending = killPending(thread);
  if (!pending) return releasedOrRuns();
  if (*pending) return ThreadEnd::Ending;
  const auto now = statFields(thread);
  if (!now) return releasedOrRuns();
  return exiting(*now) ? ThreadEnd::Ending : ThreadEnd::Runs;
}

/// Whether any thread of the process, as its folder of /proc shows it, passes the test, which gets the thread's folder
/// and fields, or none where it has been reaped since the listing. Nothing where no thread could be read, or /proc
/// keeps one from us: as hidepid keeps a setgid program's threads from its own user, or those of one that makes itself
/// undumpable for a moment, which at hidepid=2 show as gone.
std::optional<bool> anyThread(
    pid_t pid, const std::function<bool(const std::string&, const std::optional<std::vector<std::string>>&)>& test) {
  const std::string tasks = text::cat("/proc/", pid, "/task/");
  bool read = false;
  try {
    for (const pid_t thread : idsIn(tasks)) {
      const std::string folder = text::cat(tasks, thread);
      const auto fields = statFields(folder);
      if (test(folder, fields)) return true;
      read = read || fields.has_value();
    }
  } catch (const std::system_error& error) {
    if (!closedToUs(error.code().value())) throw;
    return std::nullopt;
  }
  return read ? std::optional(false) : std::nullopt;
}

/// Whether the kernel holds the process where SIGKILL cannot reach it yet, as a file system that does not answer does:
/// somebody has made it end, and one of its threads waits in uninterruptible sleep. Its main thread may have ended by
/// then.
bool heldByTheKernel(pid_t pid) {
  const auto asleep = [](const std::string&, const std::optional<std::vector<std::string>>& fields) {
    return fields && !fields->empty() && fields->front() == "D";
  };
  return anyThread(pid, asleep).value_or(false) && madeToEnd(pid);
}

/// A process that a walk of the tree has found, told from a later one that gets its id by when it started.
struct Found {
  pid_t pid;
  std::uint64_t startTime;
  FileDescriptor handle;
};

/// The process, by a descriptor that names it alone, if it is still a child of `parent`, which the walk has found
/// unless it is this process. A child that this process lists is taken also where /proc does not show it.
std::optional<Found> openChild(pid_t pid, pid_t parent, const FileDescriptor* parentHandle, bool listed) {
  FileDescriptor handle = openProcessId(pid);
  if (!handle) return std::nullopt;
  const auto fields = shownStat(text::cat("/proc/", pid));
  if (!fields) {
    if (!listed || isReaped(handle)) return std::nullopt;
    return Found{pid, 0, std::move(handle)};
  }
  const auto startTime = statField(*fields, kStartTimeField);
  if (!startTime || statField(*fields, kParentField) != static_cast<std::uint64_t>(parent)) return std::nullopt;
  // The fields are those of the process that the descriptor names only if it has not been reaped since; and the
  // parent's id is the parent's only if the parent has not been reaped either.
  if (isReaped(handle) || (parentHandle && isReaped(*parentHandle))) return std::nullopt;
  return Found{pid, *startTime, std::move(handle)};
}

/// The process that a walk has found, by a new descriptor, if it has not been reaped since: it started when it was
/// found. Only one of our children has no start time, which /proc does not show: until we reap it, its id is its own.
FileDescriptor reopen(pid_t pid, std::uint64_t startTime) {
  FileDescriptor handle = openProcessId(pid);
  if (!handle || startTime == 0) return handle;
  // /proc may keep it from us since, as once it runs a setuid program; its children are found as they come to us.
  const auto fields = shownStat(text::cat("/proc/", pid));
  if (!fields || statField(*fields, kStartTimeField) != startTime) return {};
  return handle;
}

/// Reaps each child that has ended. Returns whether any is left.
bool reapChildren() {
  for (;;) {
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (ended > 0) continue;
    if (ended == 0) return true;
    if (errno == ECHILD) return false;
    if (errno != EINTR) throwSystemError("cannot reap what a step left");
  }
}

/// The tree below this process, as the header tells it, as an Ending. What starts meanwhile is found by the next walk,
/// which each wait makes while it lasts; what comes to us from below as its parent ends, by the same walk.
class Tree {
 public:
  explicit Tree(MadeToEnd madeToEnd) : madeToEnd_(madeToEnd), root_(ownId()) {}
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Ending ending() {
    return {[this](std::span<const int> signals) { send(signals); },
            [this](Clock::time_point until) { return await(until); }, [this] { return end_.deadline(); },
            [this](Clock::time_point until) { stop(until); }};
  }

  /// What the job daemon found held by the kernel once it had had its grace, and did not wait for, but what has ended
  /// by now.
  std::vector<std::string> held() {
    awaitEnds(held_, Clock::now() + kGoneWithin);
    std::vector<std::string> names;
    for (const FoundProcess& process : held_) names.push_back(process.name);
    return names;
  }

  /// What has not ended, but `except`, each with the kernel's refusal of a signal to it, if it refused one. A child to
  /// reap that no walk finds is named too: it is not known to have ended.
  std::vector<std::string> left(pid_t except = 0) {
    std::vector<std::string> names = held();
    // What was killed a moment ago may not have ended yet: what only the kernel holds is still there a moment later.
    std::vector<FoundProcess> killed;
    each([&](const Found& process) {
      if (process.pid == except) return;
      const std::pair key{process.pid, process.startTime};
      if (const auto refused = refused_.find(key); refused != refused_.end()) {
        names.push_back(processName(process.pid) + refusedSignal(refused->second));
      } else if (killing() && !end_.hasKilled(process.pid, process.startTime)) {
        // What no walk has killed has started since the last one, as what keeps starting others, each as the one
        // before ends, stays ahead of every walk.
        names.push_back(text::cat(processName(process.pid), kKeepsStarting));
      } else if (FileDescriptor handle; killing() && killed.size() < descriptorsToKeep() &&
                                        (handle = reopen(process.pid, process.startTime))) {
        killed.push_back({process.pid, std::move(handle), processName(process.pid)});
      } else {
        names.push_back(processName(process.pid));
      }
    });
    awaitEnds(killed, Clock::now() + kGoneWithin);
    for (FoundProcess& process : killed) names.push_back(std::move(process.name));
    if (names.empty() && except == 0 && reapChildren()) {
      const std::string unshown = text::cat("a child of process ", root_, " that /proc does not show");
      // Started since the walk read /proc, or hidden by it.
      for (const pid_t child : ownChildren()) {
        names.push_back(shownStat(text::cat("/proc/", child)) ? text::cat(processName(child), kKeepsStarting)
                                                              : unshown);
      }
      if (names.empty()) names.push_back(unshown);
    }
    return names;
  }

 private:
  using Act = std::function<void(const Found&)>;

  /// What a walk found: how many processes it handed on, and how many it found leaving that no earlier walk had: ended,
  /// or made to end by somebody else when first found; and one more where a process that /proc showed was found
  /// nowhere, reaped since the read.
  struct Walk {
    std::size_t handed = 0, newlyLeaving = 0;
  };

  /// Hands each descendant that has not ended to `act`, as the parent links show them now, but what is passed over.
  Walk each(const Act& act) {
    Walk walk;
    const auto children = listChildren();
    // A process that has been found is held by its descriptor only while it is looked at, and again while its children
    // are: a tree may be wider than the descriptors that a process may hold at once.
    std::vector<std::pair<pid_t, std::uint64_t>> parents;
    // What the walk has found, with when each started. What a parent passes on to us after the walk has found it below
    // that parent is met again among our children: it is handed, and its own children are looked at, once. A later
    // process that gets its id meanwhile has started since the walk began, and is the next one's.
    std::unordered_map<pid_t, std::uint64_t> seen;
    // Returns whether it found the process, as a child of that parent.
    const auto visit = [&](pid_t pid, pid_t parent, const FileDescriptor* parentHandle, bool listed) {
      if (seen.contains(pid)) return true;
      auto found = openChild(pid, parent, parentHandle, listed);
      if (!found) return false;
      seen.emplace(pid, found->startTime);
      // A process whose main thread has ended lives on while another thread does, and its descriptor tells that.
      const bool ended = hasEnded(found->handle);
      if (ended && ended_.emplace(found->pid, found->startTime).second) ++walk.newlyLeaving;
      // One that somebody has made to end since /proc was read may have started a child before: this walk passes the
      // process over, and the next one finds that child.
      const bool foundBefore = passedOver_.contains({found->pid, found->startTime});
      if (!ended && !passedOver(*found)) {
        act(*found);
        ++walk.handed;
      } else if (!ended && !foundBefore) {
        ++walk.newlyLeaving;
      }
      parents.emplace_back(found->pid, found->startTime);
      return true;
    };
    std::unordered_set<pid_t> listed;
    const auto visitNewChildren = [&] {
      bool found = false;
      for (const pid_t child : ownChildren()) {
        if (listed.insert(child).second) found = visit(child, root_, nullptr, true) || found;
      }
      return found;
    };
    // A process that has left its parent has gone to the nearest reaper above it: to us, who look at our own children
    // again, or to one of the tree that the walk has found, which reaps for what is below it, as a subreaper or the
    // first process of a namespace does. Returns whether it found the process below the latter.
    const auto visitBelowItsReaper = [&](pid_t pid) {
      const auto fields = shownStat(text::cat("/proc/", pid));
      const auto reaper = fields ? statField(*fields, kParentField) : std::nullopt;
      const auto found = reaper ? seen.find(static_cast<pid_t>(*reaper)) : seen.end();
      if (found == seen.end()) return false;
      const FileDescriptor handle = reopen(found->first, found->second);
      return handle && visit(pid, found->first, &handle, false);
    };
    std::size_t next = 0;
    // Each process that /proc showed below a parent that the walk found, and that it found neither there nor below a
    // reaper of the tree.
    std::vector<pid_t> missed;
    // Returns whether it missed one below the parents that it looked at.
    const auto visitDescendants = [&] {
      const std::size_t before = missed.size();
      for (; next < parents.size(); ++next) {
        const auto [parent, startTime] = parents[next];
        const auto [from, to] = children.equal_range(parent);
        if (from == to) continue;
        // One that has been reaped since it was found, as the kernel reaps the child of a parent that ignores SIGCHLD,
        // has passed its children on as it ended.
        const FileDescriptor handle = reopen(parent, startTime);
        for (auto child = from; child != to; ++child) {
          const bool below = handle && visit(child->second, parent, &handle, false);
          if (!below && !visitBelowItsReaper(child->second)) missed.push_back(child->second);
        }
      }
      return missed.size() != before;
    };
    // What else comes to us meanwhile, as the ended child of a held process that is let go, tells nothing of these.
    const auto foundNowhere = [&] {
      return std::ranges::any_of(missed, [&](pid_t pid) { return !seen.contains(pid); });
    };
    visitNewChildren();
    const auto [first, last] = children.equal_range(root_);
    for (auto child = first; child != last; ++child) {
      if (!listed.contains(child->second)) visit(child->second, root_, nullptr, false);
    }
    // A process that has left the parent that /proc showed it below, as a process in its exit passes its children on,
    // has come to us, or ended: this walk finds it among our children. What has started since /proc was read is found
    // by the next walk, so that one that keeps starting processes cannot hold this one.
    bool missedBelow = visitDescendants();
    while (missedBelow && visitNewChildren()) missedBelow = visitDescendants();
    // One that is found nowhere has been reaped since /proc was read, as the kernel reaps the child of a parent that
    // ignores SIGCHLD: what it passed on may have gone to a reaper of the tree that this walk has looked at already,
    // one held by the kernel among them, and the next walk finds it there.
    if (foundNowhere()) ++walk.newlyLeaving;
    return walk;
  }

  /// Whether the job daemon leaves the process to the kernel: somebody else had made it end when it was first found, or
  /// it has had its grace, and the kernel holds it, which it names.
  bool passedOver(const Found& process) {
    if (madeToEnd_ != MadeToEnd::PassedOver) return false;
    const auto [seen, first] = passedOver_.try_emplace({process.pid, process.startTime}, false);
    if (first) seen->second = madeToEnd(process.pid);
    if (!seen->second && pastGrace() && heldByTheKernel(process.pid)) {
      seen->second = true;
      // Named as it is found, while the walk's descriptor names it, and kept by one of its own while the daemon has
      // descriptors to spare, so that what has ended by the time the daemon tells is not named.
      const bool kept = held_.size() < descriptorsToKeep();
      FileDescriptor handle = kept ? reopen(process.pid, process.startTime) : FileDescriptor();
      std::string name = processName(process.pid);
      if ((handle || !kept) && !isReaped(process.handle)) {
        held_.push_back({process.pid, std::move(handle), std::move(name)});
      }
    }
    return seen->second;
  }

  bool killing() const { return std::ranges::find(signals_, SIGKILL) != signals_.end(); }
  /// Whether the grace is over, as it is once the end stops what it finds.
  bool pastGrace() const { return killing() || std::ranges::find(signals_, SIGSTOP) != signals_.end(); }

  /// How many processes a walk handed on, how many of them got a signal that they had not had, to how many the kernel
  /// refuses signals, and how many it found leaving that no earlier walk had.
  struct Sent {
    std::size_t handed = 0, newly = 0, refused = 0, newlyLeaving = 0;
  };

  /// Sends the signals to each process found now: SIGKILL each time, SIGSTOP once to each, and the others once to each
  /// that started before the end's moment.
  Sent send(std::span<const int> signals) {
    signals_.assign(signals.begin(), signals.end());
    const bool kill = killing(), stop = !kill && pastGrace();
    Sent sent;
    const Walk walk = each([&](const Found& process) {
      const std::pair key{process.pid, process.startTime};
      if (refused_.contains(key)) {
        ++sent.refused;
        return;
      }
      // One that /proc does not show, and so has no start time, is a child of ours that was there before the end.
      if (stop ? !end_.stop(process.pid, process.startTime) : !kill && !end_.ask(process.pid, process.startTime)) {
        return;
      }
      if (!kill || end_.kill(process.pid, process.startTime)) ++sent.newly;
      for (const int number : signals) {
        if (const int error = sendSignal(process.handle, number); error != 0) {
          refused_.emplace(key, error);
          ++sent.refused;
          return;
        }
      }
    });
    sent.handed = walk.handed;
    sent.newlyLeaving = walk.newlyLeaving;
    return sent;
  }

  /// Stops all that the walks find, walk after walk, until one stops nothing and finds nothing ended that none had
  /// found before. What a stopped process started before its stop is below it, or below a reaper of the tree where its
  /// parent had ended, so that each walk finds less that runs, in whatever session. Stops walking at the moment,
  /// whatever runs then.
  void stop(Clock::time_point until) {
    while (reapChildren()) {
      const Sent sent = send(std::array{SIGSTOP});
      const std::size_t chased = stopOwnChildren(until);
      if ((chased == 0 && sent.newly == 0 && sent.newlyLeaving == 0) || Clock::now() >= until) return;
    }
  }

  /// Stops each child of ours, and at once below each what it lists as its children, again while more come, with no
  /// more between a listing and its signals than one call each: what forks the next of itself and ends may live no
  /// longer than a walk takes to look at one process, and one caught between its fork and its exit has a child that
  /// runs on. Each is signalled by its id: a child of ours keeps it until we reap it, which no stop does; a child of
  /// one that is stopping may be reaped within that call, and its id goes to another process only if the ids come all
  /// the way round within it too. What has ended is reaped before each listing of ours, and its orphans come to us: the
  /// list is read again for them. Returns how many it stopped that no walk had, by the moment.
  std::size_t stopOwnChildren(Clock::time_point until) {
    std::size_t stopped = 0;
    std::unordered_set<pid_t> signalled;
    std::vector<pid_t> sent;
    // Each thread lists what it forked: a program may fork from any of its threads, as a Go program does, and one
    // caught between its fork and its exit has the child in the list of the thread that forked it.
    const auto stopBelow = [&](pid_t first) {
      for (std::vector<pid_t> next{first}; !next.empty();) {
        const pid_t pid = next.back();
        next.pop_back();
        if (!signalled.insert(pid).second || ::kill(pid, SIGSTOP) != 0) continue;
        sent.push_back(pid);
        try {
          std::ranges::copy(childrenIn(text::cat("/proc/", pid)), std::back_inserter(next));
        } catch (const std::system_error& error) {
          // As /proc keeps a setgid program's from its own user: the walks find what it started as it comes to us.
          if (!closedToUs(error.code().value())) throw;
        }
      }
    };
    for (bool more = true; more && Clock::now() < until && reapChildren();) {
      more = false;
      for (const pid_t child : childrenIn("/proc/self")) stopBelow(child);
      // Known by when it started, as the walks know it, once it has been stopped.
      for (const pid_t pid : std::exchange(sent, {})) {
        const auto fields = shownStat(text::cat("/proc/", pid));
        more = true;
        if (fields && !fields->empty() && fields->front() != "Z" && !exiting(*fields) &&
            end_.stop(pid, statField(*fields, kStartTimeField).value_or(0))) {
          ++stopped;
        }
      }
    }
    return stopped;
  }

  bool await(Clock::time_point until) {
    const bool killing = this->killing();
    for (;;) {
      if (!reapChildren()) return true;
      // What is stopped or killed forks no more, so each walk finds less, until what is left is only what the kernel
      // holds.
      const Sent sent = send(signals_);
      // One that has ended since an earlier walk may have passed on, as it ended, what it started after this walk read
      // /proc: that comes to us, or to a reaper of the tree, and the next walk finds it. So too what one that this walk
      // first found made to end started before that.
      if (sent.handed == 0 && sent.newlyLeaving == 0 && madeToEnd_ == MadeToEnd::PassedOver) return true;
      // What the kernel keeps us from signalling ends no sooner for a wait.
      if (sent.handed != 0 && sent.refused == sent.handed) return false;
      if (Clock::now() >= until) return false;
      if (!killing || sent.newly == 0) std::this_thread::sleep_for(killing ? kLookAgain : kAskAgain);
    }
  }

  MadeToEnd madeToEnd_;
  pid_t root_;
  std::vector<int> signals_;
  EndByDeadline end_;
  /// What a walk has found ended.
  std::set<std::pair<pid_t, std::uint64_t>> ended_;
  /// Whether each process that has been found is passed over.
  std::map<std::pair<pid_t, std::uint64_t>, bool> passedOver_;
  std::vector<FoundProcess> held_;
  /// The error with which the kernel refused a signal to each process to which it refused one.
  std::map<std::pair<pid_t, std::uint64_t>, int> refused_;
};

// The first process of a namespace runs what follows. It was cloned as fork would have been, so it calls nothing that
// needs more of the C library than a process of one thread has after a fork.

/// Reaps until no child is left, or the deadline has come. Returns whether none is left. SIGCHLD is blocked, and its
/// arrival ends each wait.
bool awaitChildren(const sigset_t& childSignal, Clock::time_point deadline) {
  while (reapChildren()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left <= 0ns) return false;
    const timespec wait{.tv_sec = static_cast<std::time_t>(left.count() / 1'000'000'000),
                        .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    ::sigtimedwait(&childSignal, nullptr, &wait);
  }
  return true;
}

/// Ends all else in the namespace, which is what kill(-1) reaches from its first process. Returns what has not ended
/// kKilledWithin after SIGKILL, which holds this process in its exit until the kernel lets it go.
std::vector<std::string> endNamespace(const sigset_t& childSignal) {
  if (!reapChildren()) return {};
  // kill(-1) reaches at once all that is there, and nothing that starts afterwards: what the asking starts to clean up
  // is not asked, and nothing outruns the kill.
  const Ending all{[](std::span<const int> signals) {
                     for (const int number : signals) ::kill(-1, number);
                   },
                   [&](Clock::time_point until) { return awaitChildren(childSignal, until); }};
  if (endAskingFirst(all)) return {};
  return Tree(MadeToEnd::Awaited).left();
}

/// Closes every descriptor from the first after the standard streams on, but those kept. A kernel before close_range
/// leaves them open until the process ends.
void closeAllBut(std::vector<int> kept) {
  std::ranges::sort(kept);
  unsigned first = STDERR_FILENO + 1;
  for (const int descriptor : kept) {
    if (descriptor < static_cast<int>(first)) continue;
    if (descriptor > static_cast<int>(first)) ::close_range(first, descriptor - 1, 0);
    first = descriptor + 1;
  }
  ::close_range(first, ~0U, 0);
}

/// What became of the first process's own /proc: the call that was refused, if one was, and its error.
struct ProcMount {
  enum Call : int { None, Private, Mount } call = None;
  int error = 0;
};

/// Gives the namespace a /proc of its own, where its processes have the ids that they know themselves by: in the
/// host's, /proc/self and its tasks are the host's ids, and a program that mixes those with getpid(), as LeakSanitizer
/// does when it stops its threads, fails. The mount must not reach the host. A copy of a shared mount would pass it on,
/// so ours becomes private first: all of / where it is a mount, else /proc, on which the new one lies (in a chroot, /
/// is none). In a user namespace of our own the copies are already slaves, and this changes nothing.
ProcMount mountOwnProc() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
      ::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return {ProcMount::Private, errno};
  }
  constexpr unsigned long kProcFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  if (::mount("proc", "/proc", "proc", kProcFlags, nullptr) != 0) return {ProcMount::Mount, errno};
  return {};
}

/// What a step's namespace could not end, as this process sees it below the namespace's first process, or else as that
/// process told it, one a line.
std::vector<std::string> notEndedBelow(pid_t first, const std::string& told) {
  // Where /proc does not show our ids, what it shows by them is another process's: only the first process's own word
  // tells, from the /proc of its namespace.
  const bool ownIds = procShowsOwnIds();
  if (ownIds) {
    if (auto left = Tree(MadeToEnd::Awaited).left(first); !left.empty()) return left;
  }
  if (!told.empty()) return text::split(told, '\n');
  return {ownIds ? processName(first) : text::cat("process ", first)};
}

/// What the first process of a namespace answers once it has asked to take its parent's end as its own: the error
/// with which the kernel refused that, or none.
struct Answer {
  int refused = 0;
};

/// What the first process of a namespace is told once it has taken its parent's end as its own.
constexpr char kGo = 'g';

/// The first process of a step's namespace: takes its parent's end as its own, answers, waits for its parent's word,
/// mounts its /proc and tells how that went, runs the step, ends what it leaves, and exits with its status. What it
/// cannot end it tells its parent first, since its exit waits for that. It holds nothing of build-job's but what the
/// step needs: the lock on the job's folder, for one, would outlive build-job for as long as this process takes to end.
/// Where the kernel refuses it its parent's end, it says so and ends: a step that it ran would outlive a killed
/// build-job unseen.
[[noreturn]] void leadNamespace(const Command& command, const FileDescriptor& word) {
  closeAllBut({word.get(), command.input, command.output, command.errors});
  const Answer answer{::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 ? 0 : errno};
  // Told apart from build-job at a glance.
  ::prctl(PR_SET_NAME, "build-step");
  // A parent that has ended before we took its end as ours, and so sends no SIGKILL, has not sent its word either: it
  // sends it only on our answer, and its end closes the socket.
  char go = 0;
  if (TEMP_FAILURE_RETRY(::send(word.get(), &answer, sizeof answer, MSG_NOSIGNAL)) != sizeof answer ||
      answer.refused != 0 || TEMP_FAILURE_RETRY(::recv(word.get(), &go, 1, 0)) != 1 || go != kGo) {
    ::_exit(kCannotRun);
  }
  const ProcMount proc = mountOwnProc();
  (void)!TEMP_FAILURE_RETRY(::send(word.get(), &proc, sizeof proc, MSG_NOSIGNAL));
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  int status = 0;
  try {
    status = awaitChild(spawn(command));
    if (const auto left = endNamespace(childSignal); !left.empty()) {
      const std::string told = text::join(left, "\n");
      (void)!TEMP_FAILURE_RETRY(::send(word.get(), told.data(), told.size(), MSG_NOSIGNAL));
    }
  } catch (const std::exception& error) {
    const std::string message = text::cat(error.what(), '\n');
    (void)!::write(command.errors >= 0 ? command.errors : STDERR_FILENO, message.data(), message.size());
    ::_exit(kCannotRun);
  }
  ::_exit(status);
}

/// Whether an error of clone says that namespaces are not for us, rather than that the machine is short of processes
/// or memory, as a fork would be: a filter of system calls, a chroot, or a limit of namespaces set to none.
bool refusesNamespaces(int error) {
  // Some filters answer ENOSYS for what they refuse.
  return error == EPERM || error == EINVAL || error == ENOSPC || error == EUSERS || error == EACCES || error == ENOSYS;
}

/// Gives the child's user namespace our user and group, as themselves. Throws std::system_error.
void mapOwnUser(pid_t child) {
  const std::string folder = text::cat("/proc/", child, '/');
  const auto write = [&](const char* file, const std::string& line) {
    FileDescriptor::open(folder + file, O_WRONLY).write(line);
  };
  // A process that could drop a group would get past a file that the group is kept from.
  write("setgroups", "deny");
  write("uid_map", text::cat(::geteuid(), ' ', ::geteuid(), " 1\n"));
  write("gid_map", text::cat(::getegid(), ' ', ::getegid(), " 1\n"));
}

/// Throws std::system_error, saying what cannot be done, where /proc's ids name other processes here, or none.
void requireOwnIds(std::string_view cannot) {
  if (!procShowsOwnIds()) {
    throw std::system_error(std::make_error_code(std::errc::operation_not_supported),
                            text::cat(cannot, ", since ", kProcOfAnotherNamespace));
  }
}

}  // namespace

void adoptOrphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throwSystemError("cannot adopt the orphans of the steps");
}

std::vector<pid_t> ownChildren() {
  // The lists give /proc's ids, which name other processes here, or none, where /proc is of another namespace.
  requireOwnIds(text::cat("cannot tell the children of process ", ::getpid()));
  return childrenIn("/proc/self");
}

int awaitChild(pid_t child) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, __WALL);
    if (ended == child) return shellStatus(status);
    if (ended < 0 && errno != EINTR) throwSystemError("cannot wait for a child process");
  }
}

EndByDeadline::EndByDeadline() : moment_(bootTicks() + 1) {}

EndByDeadline::~EndByDeadline() {
  for (const auto& [pid, startTime] : stopped_) {
    try {
      if (const FileDescriptor process =
              killed_.contains({pid, startTime}) ? FileDescriptor() : reopen(pid, startTime)) {
        (void)sendSignal(process, SIGKILL);
      }
    } catch (const std::system_error&) {
    }
  }
}

bool EndByDeadline::ask(pid_t pid, std::uint64_t startTime) {
  if (!startedBefore(startTime) || !asked_.emplace(pid, startTime).second) return false;
  if (asked_.size() == 1) {
    while (bootTicks() < moment_) std::this_thread::sleep_for(kTickWait);
    deadline_ = Clock::now() + kLeftoverGrace;
  }
  return true;
}

EndByDeadline::Clock::time_point EndByDeadline::deadline() const {
  if (!deadline_) deadline_ = Clock::now() + kLeftoverGrace;
  return *deadline_;
}

bool endAskingFirst(const Ending& ending, bool grace) {
  if (grace) {
    ending.send(std::array{SIGTERM, SIGCONT});
    if (ending.await(ending.graceEnds ? ending.graceEnds() : Clock::now() + kLeftoverGrace)) return true;
  }
  if (ending.stop) ending.stop(Clock::now() + kKilledWithin);
  ending.send(std::array{SIGKILL});
  return ending.await(Clock::now() + kKilledWithin);
}

std::size_t descriptorsToKeep() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostKeptDescriptors;
  return std::min<std::size_t>(limit.rlim_cur / 4, kMostKeptDescriptors);
}

void awaitEnds(std::vector<FoundProcess>& processes, Clock::time_point deadline) {
  using std::chrono::milliseconds;
  const auto waited = [](const FoundProcess& process) { return static_cast<bool>(process.handle); };
  while (std::ranges::any_of(processes, waited)) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    std::vector<pollfd> handles;
    for (const FoundProcess& process : processes) {
      if (!waited(process)) continue;
      // What a descriptor does not tell is asked again at each look.
      if (!waitsOnItsOwn(process.handle)) left = std::min<milliseconds>(left, kLookAgain);
      handles.push_back(
          {.fd = waitsOnItsOwn(process.handle) ? process.handle.get() : -1, .events = POLLIN, .revents = 0});
    }
    if (::poll(handles.data(), handles.size(), static_cast<int>(std::max(left, milliseconds(0)).count())) < 0 &&
        errno != EINTR) {
      throwSystemError("cannot wait for processes to end");
    }
    std::erase_if(processes, [&](const FoundProcess& process) { return waited(process) && hasEnded(process.handle); });
    if (Clock::now() >= deadline) return;
  }
}

bool madeToEnd(pid_t pid) {
  if (!shownStat(text::cat("/proc/", pid))) return false;
  // A fatal signal makes SIGKILL wait for each thread, and the first that takes it may leave the others to take theirs
  // as the kernel lets them: so each thread is asked. What /proc keeps from us tells nothing of its end. Nor does a
  // thread released meanwhile, nor one in its exit that has started another since the listing, as a thread that ends
  // by itself may have: so the process is looked at again, with the threads that it has then. One that has been killed
  // has fewer that have not taken their end, and starts none; one that runs has one that runs.
  const std::string tasks = text::cat("/proc/", pid, "/task/");
  // Every thread that a look has listed, and how many looks have met one that none had listed before, or have found
  // threads released.
  std::set<std::string> known;
  int still = 0, turnover = 0;
  std::size_t released = 0;
  for (;;) {
    bool someReleased = false;
    std::vector<std::string> looked;
    const auto runs =
        anyThread(pid, [&](const std::string& thread, const std::optional<std::vector<std::string>>& fields) {
          const ThreadEnd end = threadEnd(thread, fields);
          someReleased = someReleased || end == ThreadEnd::Released;
          looked.push_back(thread);
          return end == ThreadEnd::Runs;
        });
    if (runs != false) return false;
    std::vector<pid_t> now;
    try {
      now = idsIn(tasks);
    } catch (const std::system_error& error) {
      if (closedToUs(error.code().value())) return false;
      throw;
    }
    const bool someStarted = std::ranges::any_of(
        now, [&](pid_t thread) { return std::ranges::find(looked, text::cat(tasks, thread)) == looked.end(); });
    const bool first = known.empty();
    bool someNew = false;
    for (std::string& thread : looked) someNew = known.insert(std::move(thread)).second || someNew;
    for (const pid_t thread : now) someNew = known.insert(text::cat(tasks, thread)).second || someNew;
    // A killed process loses each of its threads once: looks that find only that are as many as its threads at most.
    if (!first && someNew && ++turnover == kLooksWhileReleased) return false;
    if (someReleased && ++released > known.size()) return false;
    still = someReleased || someStarted ? 0 : still + 1;
    if (still == kStillLooks) return true;
  }
}

std::vector<std::string> endDescendants(MadeToEnd madeToEnd) {
  if (!reapChildren()) return {};
  // The walks would find by the ids that /proc shows, which name other processes here, or none. Nothing has been asked
  // to end then, so nothing is named as not ending.
  requireOwnIds(text::cat("cannot end what is left below process ", ::getpid()));
  Tree tree(madeToEnd);
  if (endAskingFirst(tree.ending())) return tree.held();
  return tree.left();
}

std::optional<StepConfinement::Step> StepConfinement::start(const Command& command) {
  if (refusal_) return std::nullopt;
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) throwSystemError("cannot start a step");
  FileDescriptor word(ends[0]);
  FileDescriptor giver(ends[1]);
  const bool root = ::geteuid() == 0;
  // As fork would, but into namespaces of its own. System V objects live in a namespace of processes too, and go with
  // the last of them: fakeroot's daemon, killed with build-job, would leave its queues until a reboot.
  // A namespace of mounts gives it a /proc of its own.
  const long flags = CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER) | SIGCHLD;
  const auto child = static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr));
  if (child == 0) {
    // Its end of the word must not keep it waiting for its own.
    ::close(giver.get());
    leadNamespace(command, word);
  }
  // Kept, our copy of the child's end would keep each wait for its word open after the child has ended.
  word = FileDescriptor();
  if (child < 0 && !refusesNamespaces(errno)) throwSystemError("cannot start a step");
  if (child < 0) {
    refusal_ = text::cat("clone: ", std::strerror(errno));
    return std::nullopt;
  }
  const auto refuse = [&](std::string why) {
    ::kill(child, SIGKILL);
    waitFor(child);
    refusal_ = std::move(why);
    return std::nullopt;
  };
  if (!root) {
    try {
      mapOwnUser(child);
    } catch (const std::system_error& error) {
      return refuse(error.what());
    }
  }
  // The word goes only once the child has taken our end as its own. One that has ended meanwhile answers nothing, and
  // costs no SIGPIPE: its status tells.
  Answer answer;
  if (TEMP_FAILURE_RETRY(::recv(giver.get(), &answer, sizeof answer, MSG_WAITALL)) == sizeof answer) {
    // Without our end, what the step starts would outlive us unseen: the steps run as where there is no namespace,
    // marked, and are looked for.
    if (answer.refused != 0) {
      return refuse(text::cat("prctl(PR_SET_PDEATHSIG), by which a step's first process ends with build-job: ",
                              std::strerror(answer.refused)));
    }
    ::send(giver.get(), &kGo, 1, MSG_NOSIGNAL);
    const bool begun = noteProcMount(giver);
    return Step{child, std::move(giver), begun};
  }
  return Step{child, std::move(giver), false};
}

StepEnd StepConfinement::await(const Step& step) {
  const FileDescriptor process = openProcessId(step.pid);
  // Where the descriptor tells nothing by itself, its end is asked again between waits.
  const bool byDescriptor = waitsOnItsOwn(process);
  std::array<pollfd, 2> handles{{{.fd = byDescriptor ? process.get() : -1, .events = POLLIN, .revents = 0},
                                 {.fd = step.word.get(), .events = POLLIN, .revents = 0}}};
  std::string told;
  std::optional<Clock::time_point> closed;
  // The first process exits once its namespace is empty, and closes the socket as its exit begins: the bound is for a
  // namespace that the kernel ends meanwhile, as it does when that process is killed, and for what that process told
  // but our own look does not find, which has ended since or which /proc keeps from us.
  while (!hasEnded(process)) {
    int wait = byDescriptor ? -1 : static_cast<int>(kAskAgain.count());
    if (closed) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*closed + kLeftoverGrace + kKilledWithin - Clock::now());
      if (left.count() <= 0) return {kCannotRun, notEndedBelow(step.pid, told)};
      wait = std::min(static_cast<int>(left.count()), byDescriptor ? INT_MAX : wait);
    }
    if (::poll(handles.data(), closed ? 1 : 2, wait) < 0 && errno != EINTR) throwSystemError("cannot wait for a step");
    if (closed || handles[1].revents == 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t got = TEMP_FAILURE_RETRY(::recv(step.word.get(), chunk.data(), chunk.size(), 0));
    if (got > 0) {
      told.append(chunk.data(), static_cast<std::size_t>(got));
      continue;
    }
    // What it could not end holds it in its exit, unless our own look finds that it has ended since.
    if (!told.empty() && procShowsOwnIds()) {
      if (auto left = Tree(MadeToEnd::Awaited).left(step.pid); !left.empty()) return {kCannotRun, std::move(left)};
    }
    closed = Clock::now();
  }
  return {awaitChild(step.pid), {}, step.begun};
}

bool StepConfinement::noteProcMount(const FileDescriptor& giver) {
  ProcMount proc;
  // Nothing comes from one that has ended meanwhile, and its status tells.
  if (TEMP_FAILURE_RETRY(::recv(giver.get(), &proc, sizeof proc, MSG_WAITALL)) != sizeof proc) return false;
  if (proc.call != ProcMount::None && !hostProc_) {
    const char* refused = proc.call == ProcMount::Private ? "mount --make-rprivate" : "mount -t proc";
    hostProc_ = text::cat(refused, ": ", std::strerror(proc.error));
  }
  return true;
}
