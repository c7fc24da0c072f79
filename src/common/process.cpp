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

#include <cerrno>
#include <csignal>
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

const std::string& bootId() {
  // Should the first read fail, the next call reads again.
  static const std::string boot(text::trim(readFile("/proc/sys/kernel/random/boot_id")));
  return boot;
}

std::optional<ProcessIdentity> identify(pid_t pid) {
  const std::string path = text::cat("/proc/", pid, "/stat");
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file && errno == ENOENT) return std::nullopt;
  if (!file) throwSystemError("cannot open " + path);
  std::string stat;
  try {
    stat = file.readToEnd();
  } catch (const std::system_error& error) {
    // A process that has been reaped since it was opened reads as nothing.
    if (error.code() == std::errc::no_such_process) return std::nullopt;
    throw;
  }
  const std::size_t nameEnd = stat.rfind(')');
  const auto fields = nameEnd == std::string::npos
                          ? std::vector<std::string>()
                          : text::split(text::trim(std::string_view(stat).substr(nameEnd + 1)), ' ');
  constexpr std::size_t kStartTime = kStartTimeField - kFirstFieldAfterName;
  const auto startTime = kStartTime < fields.size() ? text::toNumber<std::uint64_t>(fields[kStartTime]) : std::nullopt;
  if (!startTime) throw std::system_error(std::make_error_code(std::errc::bad_message), "cannot read " + path);
  return ProcessIdentity{pid, *startTime, bootId()};
}

FileDescriptor openProcessId(pid_t pid) {
  FileDescriptor handle(::pidfd_open(pid, 0));
  if (!handle && errno != ESRCH) throwSystemError(text::cat("cannot open process ", pid));
  return handle;
}

FileDescriptor openProcess(const ProcessIdentity& process) {
  if (process.boot != bootId()) return {};
  FileDescriptor handle = openProcessId(process.pid);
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
