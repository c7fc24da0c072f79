#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ranges>
#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace {

constexpr int kSignalStatusBase = 128;
constexpr int kFirstUnshared = STDERR_FILENO + 1;

/// What is done in the child before the program starts.
struct SpawnPlan {
  explicit SpawnPlan(const Command& command) {
    posix_spawn_file_actions_init(&actions);
    if (command.input >= 0) posix_spawn_file_actions_adddup2(&actions, command.input, STDIN_FILENO);
    if (command.output >= 0) posix_spawn_file_actions_adddup2(&actions, command.output, STDOUT_FILENO);
    if (command.errors >= 0) posix_spawn_file_actions_adddup2(&actions, command.errors, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstUnshared);
    if (!command.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());

    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (command.newSession ? POSIX_SPAWN_SETSID : 0));
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    if (!changes.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) entries.emplace_back(name).append("=").append(value);
  return entries;
}

std::vector<char*> nullTerminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

/// Unlike a pipe, a file in memory never makes either side wait for the other.
FileDescriptor memoryFile() {
  FileDescriptor file(::memfd_create("stream", MFD_CLOEXEC));
  if (!file) throwSystemError("cannot create a stream for a child process");
  return file;
}

const FileDescriptor& rewound(const FileDescriptor& file) {
  ::lseek(file.get(), 0, SEEK_SET);
  return file;
}

int shellStatus(int waitStatus) {
  return WIFSIGNALED(waitStatus) ? kSignalStatusBase + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

/// Another process, by a descriptor that names it alone, also once its id has gone to a process that started later.
struct Found {
  pid_t pid;
  FileDescriptor handle;
};

/// The environment that the process was started with, or nothing if it cannot be read.
std::string environmentOf(pid_t process) {
  const FileDescriptor file(::open(text::cat("/proc/", process, "/environ").c_str(), O_RDONLY | O_CLOEXEC));
  try {
    return file ? file.readToEnd() : "";
  } catch (const std::system_error&) {
    return {};
  }
}

bool holds(std::string_view environment, std::string_view entry) {
  return std::ranges::any_of(std::views::split(environment, '\0'),
                             [&](const auto& word) { return std::string_view(word.begin(), word.end()) == entry; });
}

std::vector<Found> findMarked(std::string_view entry) {
  std::vector<Found> found;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const auto pid = text::toNumber<pid_t>(process.path().filename().native());
    if (!pid || *pid == ::getpid() || !holds(environmentOf(*pid), entry)) continue;
    // Read again once the descriptor is there, in case the id has gone to another process meanwhile.
    FileDescriptor handle(::pidfd_open(*pid, 0));
    if (handle && holds(environmentOf(*pid), entry)) found.push_back({*pid, std::move(handle)});
  }
  return found;
}

/// Leaves of the processes those that have not ended by the deadline.
void awaitEnds(std::vector<Found>& processes, std::chrono::steady_clock::time_point deadline) {
  using std::chrono::milliseconds;
  while (!processes.empty()) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    std::vector<pollfd> handles;
    for (const Found& process : processes)
      handles.push_back({.fd = process.handle.get(), .events = POLLIN, .revents = 0});
    if (::poll(handles.data(), handles.size(), static_cast<int>(std::max(left, milliseconds(0)).count())) < 0 &&
        errno != EINTR) {
      throwSystemError("cannot wait for processes to end");
    }
    std::vector<Found> running;
    for (std::size_t index = 0; index < handles.size(); ++index) {
      if (handles[index].revents == 0) running.push_back(std::move(processes[index]));
    }
    processes = std::move(running);
    if (left <= milliseconds(0)) return;
  }
}

std::string nameOf(const Found& process) {
  std::string name;
  try {
    name = readFile(text::cat("/proc/", process.pid, "/comm"));
  } catch (const std::system_error&) {
    // It has ended after all.
  }
  return text::cat("process ", process.pid, " (", text::trim(name), ')');
}

/// Of the fields of /proc/PID/stat, counted from 1, those that follow the name in parentheses, which may hold anything.
constexpr std::size_t kFirstFieldAfterName = 3;
constexpr std::size_t kStartTimeField = 22;

}  // namespace

pid_t spawn(const Command& command) {
  const SpawnPlan plan(command);
  const auto environment = environmentWith(command.environment);
  const std::string& program = command.arguments.at(0);
  pid_t child = -1;
  const int error = posix_spawnp(&child, program.c_str(), &plan.actions, &plan.attributes,
                                 nullTerminated(command.arguments).data(), nullTerminated(environment).data());
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + program);
  return child;
}

int waitFor(pid_t child) {
  int status = 0;
  if (TEMP_FAILURE_RETRY(::waitpid(child, &status, 0)) < 0) throwSystemError("cannot wait for a child process");
  return shellStatus(status);
}

Captured capture(Command command, std::string_view input) {
  const auto in = memoryFile(), out = memoryFile(), err = memoryFile();
  in.write(input);
  if (command.input < 0) command.input = rewound(in).get();
  if (command.output < 0) command.output = out.get();
  if (command.errors < 0) command.errors = err.get();
  const int status = run(command);
  return {status, rewound(out).readToEnd(), rewound(err).readToEnd()};
}

std::vector<std::string> endMarked(std::string_view entry, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::vector<Found> found = findMarked(entry);
    if (found.empty()) return {};
    for (const Found& process : found) ::pidfd_send_signal(process.handle.get(), SIGKILL, nullptr, 0);
    // Whatever they started before they ended is found next time.
    awaitEnds(found, deadline);
    if (!found.empty()) {
      std::vector<std::string> names;
      for (const Found& process : found) names.push_back(nameOf(process));
      return names;
    }
  }
}

std::optional<ProcessIdentity> identify(pid_t pid) {
  std::string stat;
  try {
    stat = readFile(text::cat("/proc/", pid, "/stat"));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  const auto fields = text::split(text::trim(std::string_view(stat).substr(nameEnd + 1)), ' ');
  constexpr std::size_t kStartTime = kStartTimeField - kFirstFieldAfterName;
  const auto startTime = kStartTime < fields.size() ? text::toNumber<std::uint64_t>(fields[kStartTime]) : std::nullopt;
  if (!startTime) return std::nullopt;
  return ProcessIdentity{pid, *startTime};
}

FileDescriptor openProcess(const ProcessIdentity& process) {
  FileDescriptor handle(::pidfd_open(process.pid, 0));
  // Asked again once the descriptor is there, in case the id has gone to another process meanwhile.
  return handle && identify(process.pid) == process ? std::move(handle) : FileDescriptor();
}

bool hasEnded(const FileDescriptor& process) {
  pollfd handle{.fd = process.get(), .events = POLLIN, .revents = 0};
  // Interrupted, it tells nothing, and is asked again next time.
  return ::poll(&handle, 1, 0) > 0;
}

ChildProcess::~ChildProcess() {
  if (status_) return;
  ::kill(pid_, SIGKILL);
  TEMP_FAILURE_RETRY(::waitpid(pid_, nullptr, 0));
}

bool ChildProcess::running() {
  int status = 0;
  if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = shellStatus(status);
  return !status_;
}

int ChildProcess::wait() {
  if (!status_) status_ = waitFor(pid_);
  return *status_;
}

int ChildProcess::stop(int signal) {
  if (running()) ::kill(pid_, signal);
  return wait();
}
