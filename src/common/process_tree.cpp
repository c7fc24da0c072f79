#include "common/process_tree.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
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

/// Between looks at a tree that is still ending: a killed one ends at once, while one that is asked may take its grace,
/// and each look reads the stat of every process of the machine.
constexpr auto kAgain = 1ms, kAskAgain = 10ms;
constexpr int kCannotRun = 127;

/// A process that a walk of the tree has found, told from a later one that gets its id by when it started.
struct Found {
  pid_t pid;
  std::uint64_t startTime;
};

/// The processes that /proc lists, by the id of their parent.
std::unordered_multimap<pid_t, pid_t> childrenByParent() {
  std::unordered_multimap<pid_t, pid_t> children;
  for (const pid_t pid : idsIn("/proc")) {
    // One that has been reaped since the listing has no fields.
    const auto fields = statFields(pid);
    const auto parent = fields ? statField(*fields, kParentField) : std::nullopt;
    if (parent) children.emplace(static_cast<pid_t>(*parent), pid);
  }
  return children;
}

/// Whether the process that the descriptor names has not been reaped, so that its id is still its own.
bool unreaped(const FileDescriptor& process) {
  return ::pidfd_send_signal(process.get(), 0, nullptr, 0) == 0 || errno == EPERM;
}

/// The process, by a descriptor that names it alone, if it is still a child of `parent`; `parent` is this process, or
/// one that the walk found, whose id may have gone to another by now.
std::optional<std::pair<Found, FileDescriptor>> openChild(pid_t pid, const Found& parent, bool parentIsUs) {
  FileDescriptor handle = openProcessId(pid);
  if (!handle) return std::nullopt;
  const auto fields = statFields(pid);
  const auto startTime = fields ? statField(*fields, kStartTimeField) : std::nullopt;
  if (!startTime || statField(*fields, kParentField) != static_cast<std::uint64_t>(parent.pid)) return std::nullopt;
  // The fields are those of the process that the descriptor names only if it has not been reaped since; and the
  // parent's id is the parent's only if it started when the walk found it.
  if (!unreaped(handle)) return std::nullopt;
  if (!parentIsUs) {
    const auto now = identify(parent.pid);
    if (!now || now->startTime != parent.startTime) return std::nullopt;
  }
  return std::pair{Found{pid, *startTime}, std::move(handle)};
}

/// Hands each descendant that has not ended to `act`, as the parent links show them now. Returns how many it handed.
/// What starts meanwhile, or comes to us as its parent ends, is found by the next walk.
std::size_t eachDescendant(const std::function<void(pid_t, const FileDescriptor&)>& act) {
  const auto children = childrenByParent();
  std::vector<Found> parents{{::getpid(), 0}};
  std::size_t handed = 0;
  for (std::size_t next = 0; next < parents.size(); ++next) {
    const Found parent = parents[next];
    const auto [first, last] = children.equal_range(parent.pid);
    for (auto child = first; child != last; ++child) {
      auto found = openChild(child->second, parent, next == 0);
      if (!found) continue;
      parents.push_back(found->first);
      // A process whose main thread has ended lives on while another thread does, and its descriptor tells that.
      if (hasEnded(found->second)) continue;
      act(found->first.pid, found->second);
      ++handed;
    }
  }
  return handed;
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

// The first process of a namespace runs what follows. It was cloned as fork would have been, so it calls nothing that
// needs more of the C library than a process of one thread has after a fork.

/// Reaps until no child is left, or the deadline has come. SIGCHLD is blocked, and its arrival ends each wait.
void awaitChildren(const sigset_t& childSignal, std::optional<Clock::time_point> deadline) {
  while (reapChildren()) {
    if (!deadline) {
      ::sigwaitinfo(&childSignal, nullptr);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
    if (left <= 0ns) return;
    const timespec wait{.tv_sec = static_cast<std::time_t>(left.count() / 1'000'000'000),
                        .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
    ::sigtimedwait(&childSignal, nullptr, &wait);
  }
}

/// Ends all else in the namespace, which is what kill(-1) reaches from its first process, as endDescendants ends a
/// tree. What has not ended after SIGKILL is waited for: the kernel would wait for it at our end anyway.
void endNamespace(const sigset_t& childSignal) {
  if (!reapChildren()) return;
  ::kill(-1, SIGTERM);
  ::kill(-1, SIGCONT);
  awaitChildren(childSignal, Clock::now() + kLeftoverGrace);
  ::kill(-1, SIGKILL);
  awaitChildren(childSignal, std::nullopt);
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

/// The first process of a step's namespace: waits for its parent's word, mounts its /proc and tells how that went, runs
/// the step, ends what it leaves, and exits with its status. It holds nothing of build-job's but what the step needs:
/// the lock on the job's folder, for one, would outlive build-job for as long as this process takes to end.
[[noreturn]] void leadNamespace(const Command& command, const FileDescriptor& word) {
  closeAllBut({word.get(), command.input, command.output, command.errors});
  // Its parent may have ended before it asked, and then no word comes.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Told apart from build-job at a glance.
  ::prctl(PR_SET_NAME, "build-step");
  char go = 0;
  if (TEMP_FAILURE_RETRY(::recv(word.get(), &go, 1, 0)) != 1) ::_exit(kCannotRun);
  const ProcMount proc = mountOwnProc();
  (void)!TEMP_FAILURE_RETRY(::send(word.get(), &proc, sizeof proc, MSG_NOSIGNAL));
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  int status = 0;
  try {
    status = awaitChild(spawn(command));
  } catch (const std::exception& error) {
    const std::string message = text::cat(error.what(), '\n');
    (void)!::write(command.errors >= 0 ? command.errors : STDERR_FILENO, message.data(), message.size());
    ::_exit(kCannotRun);
  }
  endNamespace(childSignal);
  ::_exit(status);
}

/// Whether an error of clone says that namespaces are not for us, rather than that the machine is short of processes
/// or memory, as a fork would be: a filter of system calls, a chroot, or a limit of namespaces set to none.
bool refusesNamespaces(int error) {
  return error == EPERM || error == EINVAL || error == ENOSPC || error == EUSERS || error == EACCES;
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

}  // namespace

void adoptOrphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throwSystemError("cannot adopt the orphans of the steps");
}

int awaitChild(pid_t child) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, __WALL);
    if (ended == child) return shellStatus(status);
    if (ended < 0 && errno != EINTR) throwSystemError("cannot wait for a child process");
  }
}

std::vector<std::string> endDescendants() {
  // Each is asked once, also one found while the grace lasts.
  std::unordered_set<pid_t> asked;
  for (const auto over = Clock::now() + kLeftoverGrace; reapChildren() && Clock::now() < over;) {
    eachDescendant([&](pid_t pid, const FileDescriptor& process) {
      if (!asked.insert(pid).second) return;
      sendSignal(process, SIGTERM);
      sendSignal(process, SIGCONT);
    });
    std::this_thread::sleep_for(kAskAgain);
  }
  // What is killed forks no more, so each walk finds less, until what is left is only what the kernel holds.
  for (const auto over = Clock::now() + kKilledWithin; reapChildren();) {
    const bool late = Clock::now() >= over;
    std::vector<std::string> left;
    const std::size_t killed = eachDescendant([&](pid_t pid, const FileDescriptor& process) {
      late ? left.push_back(processName(pid)) : sendSignal(process, SIGKILL);
    });
    if (late) return left;
    if (killed == 0) std::this_thread::sleep_for(kAgain);
  }
  return {};
}

std::optional<pid_t> StepConfinement::start(const Command& command) {
  if (refusal_) return std::nullopt;
  std::array<int, 2> ends{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) throwSystemError("cannot start a step");
  const FileDescriptor word(ends[0]), giver(ends[1]);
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
  if (child < 0 && !refusesNamespaces(errno)) throwSystemError("cannot start a step");
  if (child < 0) {
    refusal_ = text::cat("clone: ", std::strerror(errno));
    return std::nullopt;
  }
  if (!root) {
    try {
      mapOwnUser(child);
    } catch (const std::system_error& error) {
      ::kill(child, SIGKILL);
      waitFor(child);
      refusal_ = error.what();
      return std::nullopt;
    }
  }
  // One that has ended meanwhile costs no SIGPIPE, and its status tells.
  ::send(giver.get(), "", 1, MSG_NOSIGNAL);
  noteProcMount(giver);
  return child;
}

void StepConfinement::noteProcMount(const FileDescriptor& giver) {
  ProcMount proc;
  // Nothing comes from one that has ended meanwhile, and its status tells.
  if (TEMP_FAILURE_RETRY(::recv(giver.get(), &proc, sizeof proc, MSG_WAITALL)) != sizeof proc) return;
  if (proc.call == ProcMount::None || hostProc_) return;
  const char* refused = proc.call == ProcMount::Private ? "mount --make-rprivate" : "mount -t proc";
  hostProc_ = text::cat(refused, ": ", std::strerror(proc.error));
}
