#include "common/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <ranges>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/paths.h"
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

/// Ours, with the changes on top. A child works in a folder of its own and may start others in theirs, so it is given
/// the resolved root, unless the command names one: a relative or odd spelling of QMROOT then names the same
/// installation in the child as here.
std::vector<std::string> environmentWith(std::map<std::string, std::string> changes) {
  if (auto root = paths::rootForChildren()) changes.try_emplace("QMROOT", std::move(*root));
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

/// Closes what /proc/self/fd lists from `first` on. Entries that go while the directory is read may pass others over,
/// so it is read again until it lists none. Returns 0, or the error that kept it from being read.
int closeListed(int first) {
  const FileDescriptor listing(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return errno;
  for (bool closed = true; closed;) {
    closed = false;
    if (::lseek(listing.get(), 0, SEEK_SET) < 0) return errno;
    alignas(dirent64) std::array<char, 4096> entries;
    for (ssize_t size = 0; (size = ::getdents64(listing.get(), entries.data(), entries.size())) != 0;) {
      if (size < 0) return errno;
      for (ssize_t offset = 0; offset < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + offset);
        offset += entry->d_reclen;
        const auto descriptor = text::toNumber<int>(std::string_view(entry->d_name));
        if (descriptor && *descriptor >= first && *descriptor != listing.get()) {
          ::close(*descriptor);
          closed = true;
        }
      }
    }
  }
  return 0;
}

/// Beyond it, closing every descriptor that may be open, one by one, would hold up the child for seconds.
constexpr rlim_t kMostClosedOneByOne = rlim_t{1} << 20;

/// Whether the status that /proc shows of the id is that of a thread that leads its group, rather than of a thread of
/// another process.
bool leadsGroup(std::string_view status, pid_t pid) { return procValue(status, "Tgid") == std::to_string(pid); }

/// Whether the id names a process now, ended or not, as long as it has not been reaped, rather than nothing or a thread
/// of another process.
bool namesProcess(pid_t pid) {
  const auto status = readOfProcess(text::cat("/proc/", pid, "/status"));
  return status && leadsGroup(*status, pid);
}

/// What /proc shows of the process that its folder holds: nothing once it has been reaped. Where /proc keeps it from
/// us, as hidepid=1 keeps a process that we may not read, a setgid one of our own too, an empty text: it runs yet.
std::optional<std::string> statusIn(const FileDescriptor& folder) {
  const FileDescriptor file(::openat(folder.get(), "status", O_RDONLY | O_CLOEXEC));
  if (!file) return closedToUs(errno) ? std::optional<std::string>(std::in_place) : std::nullopt;
  try {
    return file.readToEnd();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

/// Where the kernel refuses pidfds, a process is held by its folder of /proc instead: what is read through it is the
/// process's own, and gives ESRCH once that has been reaped, whichever process has its id by now. Nothing if there is
/// none, or if the id is that of a thread of another process.
FileDescriptor openProcFolder(pid_t pid) {
  const std::string path = text::cat("/proc/", pid);
  // Held by its path alone, the folder is held also where /proc keeps what it holds from us.
  FileDescriptor folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder && (errno == ENOENT || errno == ESRCH)) return {};
  if (!folder) throwSystemError("cannot open " + path);
  // Read through the folder, the status is that of the process that it holds. One that /proc keeps from us runs all
  // the same, and the ids that are opened so name processes: /proc lists them, or our own children.
  const auto status = statusIn(folder);
  if (!status || (!status->empty() && !leadsGroup(*status, pid))) return {};
  return folder;
}

/// Whether the descriptor is a folder of /proc, which stands for a process where the kernel refuses pidfds.
bool isProcFolder(const FileDescriptor& process) {
  struct stat status {};
  return ::fstat(process.get(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// The id of the process that its folder holds, if the folder is named by one.
std::optional<pid_t> idOf(const FileDescriptor& folder) {
  std::error_code error;
  const auto named = std::filesystem::read_symlink(text::cat("/proc/self/fd/", folder.get()), error);
  const auto id = error ? std::nullopt : text::toNumber<pid_t>(named.filename().native());
  return id && *id > 0 ? id : std::nullopt;
}

/// The id by which /proc shows the process that the pidfd names, as its fdinfo tells it: nothing once the process has
/// been reaped, and 0 where /proc shows the processes of a namespace that does not hold it. Throws std::system_error.
std::optional<pid_t> shownIdOf(const FileDescriptor& pidfd) {
  const std::string path = text::cat("/proc/self/fdinfo/", pidfd.get());
  const std::string info = readFile(path);
  const auto line = procValue(info, "Pid");
  const auto id = line ? text::toNumber<pid_t>(*line) : std::nullopt;
  if (!id) throw std::system_error(std::make_error_code(std::errc::bad_message), "cannot read " + path);
  return *id < 0 ? std::nullopt : id;
}

/// Signals the process by the id that /proc gives it, which kill(2) takes also for a group of processes. Where /proc is
/// of another namespace, that id names another process here, or none, and nothing is sent: the kernel's want of a call
/// to signal the process by a descriptor is the refusal. Returns 0 where it has ended.
int killById(pid_t id, int number) {
  if (id <= 0) return EBADF;
  if (!procShowsOwnIds()) return ENOSYS;
  return ::kill(id, number) == 0 || errno == ESRCH ? 0 : errno;
}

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

void closeDescriptorsFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  std::string why = text::cat("close_range: ", std::strerror(errno));
  const int unlisted = closeListed(first);
  if (unlisted == 0) return;
  why += text::cat("; /proc/self/fd: ", std::strerror(unlisted));
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    why += text::cat("; the limit of open files: ", std::strerror(errno));
  } else if (limit.rlim_cur > kMostClosedOneByOne) {
    why += text::cat("; the limit of open files, ", limit.rlim_cur, ", is too high to close them one by one");
  } else {
    for (auto descriptor = first; std::cmp_less(descriptor, limit.rlim_cur); ++descriptor) ::close(descriptor);
    return;
  }
  throw std::runtime_error(text::cat("cannot close the descriptors from ", first, " on: ", why));
}

int shellStatus(int waitStatus) {
  return WIFSIGNALED(waitStatus) ? kSignalStatusBase + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

int waitFor(pid_t child) {
  int status = 0;
  if (TEMP_FAILURE_RETRY(::waitpid(child, &status, 0)) < 0) throwSystemError("cannot wait for a child process");
  return shellStatus(status);
}

Captured capture(Command command, std::string_view input, const Run& runner) {
  const auto in = memoryFile(), out = memoryFile(), err = memoryFile();
  in.write(input);
  if (command.input < 0) command.input = rewound(in).get();
  if (command.output < 0) command.output = out.get();
  if (command.errors < 0) command.errors = err.get();
  const int status = runner(command);
  return {status, rewound(out).readToEnd(), rewound(err).readToEnd()};
}

const std::string& bootId() {
  // Should the first read fail, the next call reads again.
  static const std::string boot(text::trim(readFile("/proc/sys/kernel/random/boot_id")));
  return boot;
}

bool closedToUs(int error) { return error == EACCES || error == EPERM; }

std::optional<std::string> readOfProcess(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A process that is reaped between the look up of its folder and the open of its file gives ESRCH rather than ENOENT.
  if (!file && (errno == ENOENT || errno == ESRCH)) return std::nullopt;
  if (!file) throwSystemError("cannot open " + path.native());
  try {
    return file.readToEnd();
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_process) return std::nullopt;
    throw;
  }
}

std::optional<std::string_view> procValue(std::string_view file, std::string_view name) {
  for (const auto line : std::views::split(file, '\n')) {
    const std::string_view shown(line.begin(), line.end());
    if (shown.starts_with(name) && shown.substr(name.size()).starts_with(":\t")) return shown.substr(name.size() + 2);
  }
  return std::nullopt;
}

bool procShowsOwnIds() {
  // /proc/self is missing where /proc is of a namespace that does not hold us; otherwise its NSpid has our id in each
  // namespace from /proc's down to our own, which is one where the two are the same.
  const auto status = readOfProcess("/proc/self/status");
  if (!status) return false;
  const auto ids = procValue(*status, "NSpid");
  if (!ids) {
    // A kernel before 4.1 tells only the id that /proc gives us.
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self", error).native() == std::to_string(::getpid());
  }
  return ids->find('\t') == std::string_view::npos;
}

std::optional<std::vector<std::string>> statFields(pid_t pid) { return statFields(text::cat("/proc/", pid)); }

std::optional<std::vector<std::string>> statFields(const std::filesystem::path& folder) {
  const auto stat = readOfProcess(folder / "stat");
  if (!stat) return std::nullopt;
  const std::size_t nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos) return std::vector<std::string>();
  return text::split(text::trim(std::string_view(*stat).substr(nameEnd + 1)), ' ');
}

std::optional<std::uint64_t> statField(const std::vector<std::string>& fields, std::size_t number) {
  const std::size_t index = number - kFirstStatField;
  return index < fields.size() ? text::toNumber<std::uint64_t>(fields[index]) : std::nullopt;
}

std::vector<pid_t> idsIn(const std::filesystem::path& folder) {
  std::vector<pid_t> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (const auto id = text::toNumber<pid_t>(entry->path().filename().native())) ids.push_back(*id);
  }
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::no_such_process) {
    throw std::system_error(error, "cannot list " + folder.native());
  }
  return ids;
}

std::uint64_t bootTicks() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  static const std::uint64_t kTick = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec)) / kTick;
}

std::optional<ProcessIdentity> identify(pid_t pid) {
  const auto fields = statFields(pid);
  if (!fields) return std::nullopt;
  const auto startTime = statField(*fields, kStartTimeField);
  if (!startTime) {
    throw std::system_error(std::make_error_code(std::errc::bad_message),
                            text::cat("cannot read /proc/", pid, "/stat"));
  }
  return ProcessIdentity{pid, *startTime, bootId()};
}

namespace {

/// The field of /proc/loadavg: "LOAD1 LOAD5 LOAD15 RUNNING/ALL LAST". Throws std::system_error.
template <typename Number>
Number loadField(std::size_t field, char after = 0) {
  const auto words = text::words(readFile("/proc/loadavg"));
  std::optional<Number> number;
  if (field < words.size()) {
    const std::string_view word = words[field];
    number = text::toNumber<Number>(after == 0 ? word : word.substr(word.find(after) + 1));
  }
  if (!number) throw std::system_error(std::make_error_code(std::errc::bad_message), "cannot read /proc/loadavg");
  return *number;
}

/// Ids below it are handed out only until the ids first reach the highest.
constexpr pid_t kReservedIds = 300;

/// How many ids at most the ids handed out may have passed while that many processes were started: each is handed out
/// the next id that is not in use, and the ids past the highest go on from the reserved ones.
std::uint64_t idsPassedBy(std::uint64_t started) { return started + kReservedIds + loadField<std::uint64_t>(3, '/'); }

/// How far the ids went from one to the other, counted on from the lowest where they reached the highest.
std::uint64_t idsFrom(pid_t from, pid_t to, pid_t highest) {
  return to >= from ? std::uint64_t(to - from) : std::uint64_t(highest - from) + std::uint64_t(to);
}

/// Whether the ids may have come round between the two counts, past the last one handed out at the first, or been set
/// back or on in between.
bool idsMayHaveComeRound(const ProcessCount& since, const ProcessCount& until, pid_t highest) {
  const std::uint64_t passable = idsPassedBy(until.started - since.started);
  return passable >= std::uint64_t(highest) || idsFrom(since.lastId, until.lastId, highest) > passable;
}

/// Counted after the id is read, so that every process that took one up to it counts.
ProcessCount countNow() {
  const pid_t last = lastProcessId();
  return {startedSinceBoot(), last};
}

}  // namespace

pid_t lastProcessId() { return loadField<pid_t>(4); }

std::uint64_t startedSinceBoot() {
  for (const std::string& line : text::split(readFile("/proc/stat"), '\n')) {
    const auto words = text::words(line);
    if (words.size() != 2 || words[0] != "processes") continue;
    if (const auto started = text::toNumber<std::uint64_t>(words[1])) return *started;
  }
  throw std::system_error(std::make_error_code(std::errc::bad_message), "cannot read /proc/stat");
}

std::optional<pid_t> highestProcessId() {
  return text::toNumber<pid_t>(text::trim(readFile("/proc/sys/kernel/pid_max")));
}

bool idsMayHaveComeRoundSince(const ProcessCount& since) {
  const auto highest = highestProcessId();
  return !highest || idsMayHaveComeRound(since, countNow(), *highest);
}

std::optional<ProcessUsers> usersOf(pid_t pid) {
  const std::string path = text::cat("/proc/", pid, "/status");
  const auto status = readOfProcess(path);
  if (!status) return std::nullopt;
  // "Uid:\tREAL\tEFFECTIVE\tSAVED\tFILE SYSTEM"
  const std::vector<std::string> users = text::split(procValue(*status, "Uid").value_or(""), '\t');
  const auto user = [&](std::size_t index) {
    return index < users.size() ? text::toNumber<uid_t>(users[index]) : std::nullopt;
  };
  const auto real = user(0), effective = user(1), saved = user(2);
  if (!real || !effective || !saved) {
    throw std::system_error(std::make_error_code(std::errc::bad_message), "cannot read " + path);
  }
  return ProcessUsers{*real, *effective, *saved};
}

FileDescriptor openProcessId(pid_t pid) {
  FileDescriptor handle(::pidfd_open(pid, 0));
  if (handle || errno == ESRCH) return handle;
  const int error = errno;
  if (refusesPidfds(error)) {
    // A folder of /proc is found by /proc's id, which is another process's here where /proc is of another namespace.
    if (procShowsOwnIds()) return openProcFolder(pid);
    throw std::system_error(
        error, std::generic_category(),
        text::cat("cannot open process ", pid, " without pidfd_open, since ", kProcOfAnotherNamespace));
  }
  // A thread that leads no group gives EINVAL, or ENOENT on a later kernel; so does a process that has ended since its
  // id was found. Another look tells them from a doubt that it cannot settle.
  if (!namesProcess(pid)) return {};
  throw std::system_error(error, std::generic_category(), text::cat("cannot open process ", pid));
}

bool signalReaches(pid_t pid) {
  const FileDescriptor handle(::pidfd_open(pid, 0));
  if (handle) return sendSignal(handle, 0) == 0 && !isReaped(handle);
  return refusesPidfds(errno) && procShowsOwnIds() && ::kill(pid, 0) == 0;
}

FileDescriptor openProcess(const ProcessIdentity& process) {
  if (process.boot != bootId()) return {};
  // Whatever keeps a descriptor from being opened, a thread or a later process that has the id now has a start time of
  // its own.
  if (identify(process.pid) != process) return {};
  FileDescriptor handle = openProcessId(process.pid);
  // Asked again once the descriptor is there, in case the id has gone to another process meanwhile.
  return handle && identify(process.pid) == process ? std::move(handle) : FileDescriptor();
}

std::string processName(pid_t pid) {
  try {
    return text::cat("process ", pid, " (", text::trim(readFile(text::cat("/proc/", pid, "/comm"))), ')');
  } catch (const std::system_error&) {
    // It has ended after all, or /proc keeps its name from us, as hidepid does.
    return text::cat("process ", pid);
  }
}

bool hasEnded(const FileDescriptor& process) {
  if (isProcFolder(process)) {
    // As a pidfd tells it: once its last thread has ended, whether it has been reaped or not.
    const auto status = statusIn(process);
    if (!status) return true;
    const auto state = procValue(*status, "State").value_or("");
    return (state.starts_with('Z') || state.starts_with('X')) && procValue(*status, "Threads") == "1";
  }
  pollfd handle{.fd = process.get(), .events = POLLIN, .revents = 0};
  // Interrupted, it tells nothing, and is asked again next time.
  return ::poll(&handle, 1, 0) > 0;
}

bool isReaped(const FileDescriptor& process) {
  if (isProcFolder(process)) return !statusIn(process);
  if (::pidfd_send_signal(process.get(), 0, nullptr, 0) == 0) return false;
  // A kernel or a filter of system calls without the call leaves the descriptor's own word.
  if (errno == ENOSYS) return !shownIdOf(process);
  return errno == ESRCH;
}

int sendSignal(const FileDescriptor& process, int number) {
  // Where the signal cannot go through the descriptor, it goes by the process's id once the descriptor shows that it
  // has not been reaped, which leaves a moment in which the id may go to another process, as a look by id and start
  // time leaves it: the folder of /proc that holds the process where the kernel refuses pidfds shows that, and so does
  // the fdinfo of a pidfd where the kernel has no call to signal through it.
  if (isProcFolder(process)) {
    if (isReaped(process)) return 0;
    return killById(idOf(process).value_or(0), number);
  }
  if (::pidfd_send_signal(process.get(), number, nullptr, 0) == 0) return 0;
  if (errno == ESRCH) return 0;
  if (errno != ENOSYS) return errno;
  // Where /proc shows it by no id, there is no way left.
  const auto id = shownIdOf(process);
  return !id ? 0 : *id == 0 ? ENOSYS : killById(*id, number);
}

bool waitsOnItsOwn(const FileDescriptor& process) { return !isProcFolder(process); }

bool refusesPidfds(int error) { return error == EPERM || error == ENOSYS; }

std::string refusedSignal(int error) {
  return text::cat(", to which the kernel refuses a signal: ", std::strerror(error));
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
