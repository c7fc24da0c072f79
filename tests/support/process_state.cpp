#include "support/process_state.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <array>
#include <atomic>
#include <climits>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "support/run_folder.h"

namespace fs = std::filesystem;

namespace {

/// The file, or nothing once the process or thread has ended.
std::string readIfThere(const fs::path& file) {
  try {
    return readFile(file);
  } catch (const std::system_error&) {
    return "";
  }
}

/// Whether this process runs in the foreground of its terminal. Its group is interrupted from the terminal, and is
/// never newly orphaned while the run goes on: a shell with job control waits for it, or, where it is the group of the
/// session's leader, it was orphaned from the start.
bool inTheForeground() {
  const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  const bool foreground = ::tcgetpgrp(terminal) == ::getpgrp();
  ::close(terminal);
  return foreground;
}

/// What an interrupt may kill: a group's id, or kTaken or kFree in a place that holds none.
constexpr pid_t kFree = 0;
constexpr pid_t kTaken = -1;
constexpr std::size_t kHeldGroups = 256;
std::array<std::atomic<pid_t>, kHeldGroups> heldGroups{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the interrupt reads the held groups");

/// Safe in a signal handler. SIGKILL ends a stopped process too, and one that strace holds.
void killTheHeldGroups() {
  for (const auto& place : heldGroups) {
    if (const pid_t group = place.load(); group > 0) ::kill(-group, SIGKILL);
  }
}

/// The test that takes an interrupt as the end of its run.
pid_t interruptedTest = 0;

/// The test that a stand-in started, and the signal that ends the stand-in once the test has ended.
pid_t standInsTest = 0;
volatile std::sig_atomic_t standInsEnd = 0;

/// Starts the test as a child, and returns in it with the id of its parent, this process. This process stays in the
/// run's group, where it takes what the terminal sends there: an interrupt, as a shell's script that waits for the test
/// to end before it takes the interrupt would not pass on, or a hangup, reaches the test as its interrupt, unless the
/// run ignores it, and this process ends as the test does, then as it was told. A stop at the terminal stops only this
/// process, and so `bg` continues nothing that the test holds.
pid_t standInTheRunsGroup() {
  const pid_t standIn = ::getpid();
  constexpr std::array kPassedOn = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  sigset_t passedOn, before;
  ::sigemptyset(&passedOn);
  for (const int signal : kPassedOn) ::sigaddset(&passedOn, signal);
  ::pthread_sigmask(SIG_BLOCK, &passedOn, &before);
  const pid_t test = ::fork();
  if (test < 0) throwSystemError("cannot start the test beside the run's group");
  if (test == 0) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return standIn;
  }
  standInsTest = test;
  struct sigaction passOn = {};
  passOn.sa_handler = [](int signal) {
    standInsEnd = signal;
    ::kill(standInsTest, SIGINT);
  };
  for (const int signal : kPassedOn) {
    // What the run ignores, as under nohup, the test is not told of either.
    struct sigaction was = {};
    if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &passOn, nullptr);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
  }
  const int signal = standInsEnd != 0 ? standInsEnd : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (signal != 0) {
    // Whatever killed the test left its core already.
    const struct rlimit none = {};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &passedOn, nullptr);
    ::kill(::getpid(), signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + signal);
}

/// Holds an interrupt or a kill back for as long as it lives: one that came once the test has made its temporary folder
/// and before it takes them as its own would end it at once, and leave the folder.
class HoldingTheEnd {
 public:
  HoldingTheEnd() {
    sigset_t ends;
    ::sigemptyset(&ends);
    for (const int signal : {SIGINT, SIGTERM}) ::sigaddset(&ends, signal);
    ::pthread_sigmask(SIG_BLOCK, &ends, &before_);
  }
  HoldingTheEnd(const HoldingTheEnd&) = delete;
  HoldingTheEnd& operator=(const HoldingTheEnd&) = delete;
  ~HoldingTheEnd() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

HeldGroup::HeldGroup() {
  for (auto& place : heldGroups) {
    pid_t free = kFree;
    if (place.compare_exchange_strong(free, kTaken)) {
      place_ = &place;
      return;
    }
  }
  throw std::runtime_error(text::cat("a test holds more than ", kHeldGroups, " sessions at once"));
}

HeldGroup::~HeldGroup() { place_->store(kFree); }

pid_t HeldGroup::start(const std::function<pid_t()>& leader) {
  // The leader starts with no signal blocked, whatever this thread blocks.
  sigset_t interrupt, before;
  ::sigemptyset(&interrupt);
  ::sigaddset(&interrupt, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  struct Unblock {
    const sigset_t& before;
    ~Unblock() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  } unblock{before};
  const pid_t group = leader();
  place_->store(group);
  return group;
}

void HeldGroup::letGo() { place_->store(kTaken); }

std::vector<WaitingThread> threadsWaitingIn(pid_t process, long call) {
  std::vector<WaitingThread> waiting;
  std::error_code ended;
  for (const auto& task : fs::directory_iterator(text::cat("/proc/", process, "/task"), ended)) {
    // The number of the call, then its arguments in hexadecimal; a thread that is running says so instead.
    std::istringstream fields(readIfThere(task.path() / "syscall"));
    long number = -1;
    fields >> number;
    if (number != call) continue;
    WaitingThread thread{.thread = std::stoi(task.path().filename())};
    for (auto& argument : thread.arguments) fields >> std::hex >> argument;
    if (fields) waiting.push_back(thread);
  }
  return waiting;
}

std::optional<fs::path> pathOpenedBy(pid_t process, const WaitingThread& thread) {
  const FileDescriptor memory(::open(text::cat("/proc/", process, "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!memory) return std::nullopt;
  // Read a page at a time, since the string may end just before memory that is not mapped.
  const auto page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  std::string path;
  for (unsigned long address = thread.arguments[1]; path.size() < PATH_MAX;) {
    std::string chunk(page - address % page, '\0');
    const ssize_t got = ::pread(memory.get(), chunk.data(), chunk.size(), static_cast<off_t>(address));
    if (got <= 0) return std::nullopt;
    chunk.resize(static_cast<std::size_t>(got));
    if (const auto end = chunk.find('\0'); end != std::string::npos) {
      path += chunk.substr(0, end);
      break;
    }
    path += chunk;
    address += static_cast<unsigned long>(got);
  }
  if (path.empty() || path.front() == '/') return path;
  const int folder = static_cast<int>(thread.arguments[0]);
  std::error_code gone;
  const auto base = fs::read_symlink(
      folder == AT_FDCWD ? text::cat("/proc/", process, "/cwd") : text::cat("/proc/", process, "/fd/", folder), gone);
  if (gone) return std::nullopt;
  return base / path;
}

std::optional<ProcessState> stateOf(pid_t process) {
  const std::string stat = readIfThere(text::cat("/proc/", process, "/stat"));
  // After the name, which may hold anything but ends with the last parenthesis: state, parent, group, session.
  const auto name = stat.rfind(") ");
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name + 2));
  ProcessState known;
  pid_t group = 0;
  fields >> known.state >> known.parent >> group >> known.session;
  return known;
}

bool hasEnded(pid_t process) {
  const auto known = stateOf(process);
  return !known || known->state == "Z";
}

std::optional<pid_t> traceeOf(pid_t tracer) {
  const auto child =
      text::toNumber<pid_t>(text::trim(readIfThere(text::cat("/proc/", tracer, "/task/", tracer, "/children"))));
  if (!child) return std::nullopt;
  // Until it has started the program, the child still runs the tracer's own, as do those that strace starts first to
  // try the kernel, which may sleep in any call meanwhile.
  std::error_code unreadable;
  const fs::path runs = fs::read_symlink(text::cat("/proc/", *child, "/exe"), unreadable);
  if (unreadable || runs == fs::read_symlink(text::cat("/proc/", tracer, "/exe"), unreadable) || unreadable) {
    return std::nullopt;
  }
  return child;
}

bool isStopped(pid_t process) {
  const auto known = stateOf(process);
  return known && known->state == "T";
}

bool isPending(pid_t process, int signal) {
  std::istringstream status(readIfThere(text::cat("/proc/", process, "/status")));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:")) continue;
    const unsigned long long pending = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    return (pending >> (signal - 1) & 1) != 0;
  }
  return false;
}

bool tickHasPassed(std::uint64_t startTime) {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return static_cast<std::uint64_t>(now.tv_sec) * ticks +
             static_cast<std::uint64_t>(now.tv_nsec) * ticks / 1'000'000'000 >
         startTime;
}

namespace {

void startTheTest() {
  // Once it is interrupted, the test interrupts its group, with what it started there: an interrupt that reaches only
  // the test, as one passed on by sudo or one from outside the test's namespaces, reaches what it started too. The
  // sessions that it holds are no part of its group, and are killed first.
  // A kill, as by timeout(1) or kill(1), ends it in the same way.
  const auto interruptTheGroup = [] {
    interruptedTest = ::getpid();
    struct sigaction interrupt = {};
    // It ends as an interrupt ends a shell, also as the first process of a process-id namespace, which ignores it.
    interrupt.sa_handler = [](int signal) {
      // A child that the test forked, and that runs no program of its own, ends by a kill as the kill says.
      if (signal != SIGINT && ::getpid() != interruptedTest) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
      }
      ::signal(SIGINT, SIG_DFL);
      killTheHeldGroups();
      ::kill(0, SIGINT);
      removeItsTemporaryFolder();
      ::_exit(128 + signal);
    };
    // Either, come while the other is taken, waits: the test ends once, as the first said, and its folder is removed
    // by one removal.
    constexpr std::array kEnds = {SIGINT, SIGTERM};
    for (const int signal : kEnds) ::sigaddset(&interrupt.sa_mask, signal);
    for (const int signal : kEnds) {
      if (::sigaction(signal, &interrupt, nullptr) != 0) throwSystemError("cannot end the test with its run");
    }
  };
  // A test that a test starts again (under sudo, or in namespaces of its own) stays in that test's group.
  constexpr char kStarted[] = "QM_TEST_IN_ITS_GROUP";
  if (!text::orEmpty(std::getenv(kStarted)).empty()) {
    const HoldingTheEnd holding;
    takeATemporaryFolderOfItsOwn();
    // Its parent (sudo, or what gave it namespaces of its own) ends with the test that started it, and a kill that
    // ends that test and its parent reaches this one no longer as root's, nor in namespaces of its own.
    interruptTheGroup();
    if (::prctl(PR_SET_PDEATHSIG, SIGINT) != 0) throwSystemError("cannot end the test with the test that started it");
    if (::getppid() == 1) ::raise(SIGINT);
    return;
  }
  ::setenv(kStarted, "1", 1);
  // Where the terminal's job control reaches the run's group, the test leaves it all the same, since `bg` would
  // continue what it holds stopped; a parent stays there in its place. That parent gives its id, which the test ends
  // with: it may have been killed by the time that the test could ask for it.
  const pid_t run = ::getpgrp() == ::getpid() || inTheForeground() ? standInTheRunsGroup() : ::getppid();
  // Taken by the test, not by a parent that stays in its place.
  const HoldingTheEnd holding;
  takeATemporaryFolderOfItsOwn();
  if (::setpgid(0, 0) != 0) throwSystemError("cannot move the test into a process group of its own");
  // An interrupt at the terminal now reaches the run's group alone, and ends the run without its tests: once the run
  // has ended, the test is interrupted, as the terminal did before.
  interruptTheGroup();
  if (::prctl(PR_SET_PDEATHSIG, SIGINT) != 0) throwSystemError("cannot end the test with its run");
  if (::getppid() != run) ::raise(SIGINT);
}

}  // namespace

void leaveTheRunsProcessGroup() {
  // What keeps the test from starting ends it with a word, not with an abort, which the sanitizers would report.
  try {
    startTheTest();
  } catch (const std::exception& error) {
    std::cerr << "cannot start the test: " << error.what() << std::endl;
    std::exit(EXIT_FAILURE);
  }
}

SecondThread::SecondThread() {
  std::promise<pid_t> started;
  thread_ = std::thread([&started, end = end_.get_future()] {
    started.set_value(::gettid());
    end.wait();
  });
  id_ = started.get_future().get();
}

SecondThread::~SecondThread() {
  end_.set_value();
  thread_.join();
}
