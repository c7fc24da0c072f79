// What a process that a test started is doing now, as /proc shows it. A test holds a race's moment by these rather
// than by a sleep, which a busy machine may outlast.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/// A process as /proc/PID/stat tells of it.
struct ProcessState {
  /// "R", "S", "T", "Z" and so on.
  std::string state;
  pid_t parent = 0;
  pid_t session = 0;
};

/// Nothing once the process is gone.
std::optional<ProcessState> stateOf(pid_t process);

/// Whether the process has ended, although its parent may not have reaped it yet.
bool hasEnded(pid_t process);

/// The one process that strace, or another program that runs one, has started, once it runs a program of its own;
/// nothing before then.
std::optional<pid_t> traceeOf(pid_t tracer);

/// A thread that sleeps in a system call, with the call's first arguments.
struct WaitingThread {
  pid_t thread = 0;
  std::array<unsigned long, 3> arguments{};
};

/// The threads of the process that sleep in the call, numbered as <sys/syscall.h> numbers it. A thread that was stopped
/// while it slept there counts: once continued, it goes on with the call, or a signal that came meanwhile cuts it
/// short.
std::vector<WaitingThread> threadsWaitingIn(pid_t process, long call);

/// The path that a thread waiting in openat(2) opens, as it reads from its memory, resolved against the folder that
/// the call names. Nothing once the thread has gone on beyond reach, or where its memory may not be read.
std::optional<std::filesystem::path> pathOpenedBy(pid_t process, const WaitingThread& thread);

/// Whether the process has been stopped, by SIGSTOP or its like.
bool isStopped(pid_t process);

/// Whether a signal sent to the process as a whole has yet to be taken by one of its threads.
bool isPending(pid_t process, int signal);

/// Whether the clock that /proc counts start times in, ticks since boot, has gone past the tick of the start time: a
/// process that starts from then on has a later one, as one does whose id has come round. A test that hands an id on
/// waits for it, since an id that it makes come round at once may go to a process that starts in the same tick.
bool tickHasPassed(std::uint64_t startTime);

/// Moves a test program into a process group of its own, as the first thing that its main does.
///
/// A test holds a race's moment by stopping a process. In the group of the run (ctest's, and that of the shell that
/// started it), one stopped process is enough for the kernel to hang up and continue the whole group once that group
/// loses its last parent elsewhere in the session, as it does when the shell that started the run in the background
/// ends: the held process then ends under its test, and so does every test of the run that does not ignore SIGHUP. A
/// shell's `bg`, too, continues the whole group that it put in the background. In a group of its own, what a test
/// stops is the test's alone, and the group stays tied to the session through the test's parent for as long as the run
/// goes on. Once the run has ended (an interrupt at the terminal ends ctest, and reaches no longer the tests), the test
/// interrupts its own group. A program that leads the run's group, as one that a shell with job control starts, or
/// that runs in the foreground of its terminal, as one that a script runs, leaves a parent in its place, which passes
/// on to the test what the terminal sends the group and the run does not ignore, and ends as the test does. A test
/// program that a test starts, as again under sudo or in namespaces of its own, stays in the group of that test, and
/// interrupts that group once it is interrupted itself. A kill (SIGTERM) ends a test as an interrupt does.
void leaveTheRunsProcessGroup();

/// A place for the process group of a session that the test holds, which its interrupt of its own group does not
/// reach: once the run ends or is interrupted, the test ends without its destructors, and kills every group held here
/// first. The place is taken before the session starts, so that holding it cannot fail once the session runs; the
/// group is held from the moment that it exists, and let go before its leader is reaped, whereupon its id may name
/// another process.
class HeldGroup {
 public:
  /// Throws once every place is taken.
  HeldGroup();
  HeldGroup(const HeldGroup&) = delete;
  HeldGroup& operator=(const HeldGroup&) = delete;
  ~HeldGroup();

  /// Starts the leader of a new session, and holds its group, before an interrupt that this thread takes can end the
  /// test.
  pid_t start(const std::function<pid_t()>& leader);
  void letGo();

 private:
  std::atomic<pid_t>* place_;
};

/// A thread of this process that leads no group, and waits until it is destroyed: its id names no process.
class SecondThread {
 public:
  SecondThread();
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;
  ~SecondThread();

  pid_t id() const { return id_; }

 private:
  std::promise<void> end_;
  std::thread thread_;
  pid_t id_ = 0;
};
