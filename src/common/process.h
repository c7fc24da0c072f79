// Child processes, started from an argument vector and never through a shell.
//
// A child inherits no descriptor but its three standard streams, and no blocked or ignored signal. A program that
// cannot be started is thrown as std::system_error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"

struct Command {
  /// The program and its arguments. A program without a "/" is looked up in PATH.
  std::vector<std::string> arguments;
  /// Set on top of our own environment.
  std::map<std::string, std::string> environment = {};
  /// The working directory; ours if empty.
  std::filesystem::path directory = {};
  /// The descriptors that become the standard streams; ours if negative.
  int input = -1;
  int output = -1;
  int errors = -1;
  bool newSession = false;
};

/// Starts the command and leaves it to the caller to reap it.
pid_t spawn(const Command& command);

/// In a child of its own, closes every descriptor from `first` on, as spawn does in the children that it starts: where
/// close_range is refused (a kernel before 5.9, or a filter of system calls that predates it), each that /proc/self/fd
/// lists, and without that, each up to the limit of open files. Throws std::runtime_error that says why each way
/// failed.
void closeDescriptorsFrom(int first);

/// The status with which a shell tells that it could not run a command.
inline constexpr int kCannotRun = 127;

/// A wait status as a shell gives it: the exit code, or 128 plus the signal that ended the process.
int shellStatus(int waitStatus);

/// Waits for a child and returns its status as a shell would.
int waitFor(pid_t child);

inline int run(const Command& command) { return waitFor(spawn(command)); }

/// How a command is run to its end: run, or another way that ends as the command does and gives its status.
using Run = std::function<int(const Command&)>;

struct Captured {
  int status = 0;
  std::string output;
  std::string errors;
};

/// Runs the command on the given input and collects the streams that it does not direct elsewhere.
Captured capture(Command command, std::string_view input = {}, const Run& runner = run);

/// A process, told apart from a later one that is given the same id by the time at which it started and by the boot:
/// after a reboot, ids and start times come round again.
struct ProcessIdentity {
  pid_t pid = 0;
  /// In clock ticks after boot.
  std::uint64_t startTime = 0;
  /// As bootId() gives it.
  std::string boot;

  bool operator==(const ProcessIdentity&) const = default;
};

/// The id of the boot that the machine runs, /proc/sys/kernel/random/boot_id. Throws std::system_error.
const std::string& bootId();

/// The fields of /proc/PID/stat that follow the process's name, which may hold anything, the first being the state;
/// empty if the file is not as the kernel writes it. Nothing if no process has the id, or only one that has been reaped
/// since. Throws std::system_error if they cannot be read.
std::optional<std::vector<std::string>> statFields(pid_t pid);
/// The same of FOLDER/stat, FOLDER being /proc/PID or one of its threads' /proc/PID/task/TID.
std::optional<std::vector<std::string>> statFields(const std::filesystem::path& folder);
/// The numbers of fields of /proc/PID/stat, as proc(5) counts them from 1: the first of statFields, those that tell a
/// process's parent, its process group and session, its flags, and when it started.
constexpr std::size_t kFirstStatField = 3, kParentField = 4, kGroupField = 5, kSessionField = 6, kFlagsField = 9,
                      kStartTimeField = 22;
/// The field of that number among statFields; nothing where they end before it, or it is no number.
std::optional<std::uint64_t> statField(const std::vector<std::string>& fields, std::size_t number);
/// The clock by which /proc/PID/stat tells when a process started, in its ticks.
std::uint64_t bootTicks();

/// Whether an error of a look at what /proc shows of a process says that /proc keeps it from us: as it keeps a
/// set-group-id program's environment from its own user, or as hidepid keeps a process that we may not read.
bool closedToUs(int error);
/// A file of /proc/PID, or of one of its threads' folders; nothing once the process has gone, also if it is reaped
/// while the file is read. Throws std::system_error, also where /proc keeps the file from us.
std::optional<std::string> readOfProcess(const std::filesystem::path& path);
/// What follows "NAME:\t" on the line of a file of /proc that begins so, as /proc/PID/status or a descriptor's fdinfo
/// has them; nothing where none does.
std::optional<std::string_view> procValue(std::string_view file, std::string_view name);

/// Whether /proc shows the processes of our own namespace of process ids, by the ids that they have in it. In a
/// namespace whose /proc is an ancestor's, as `unshare --pid` without a /proc of its own leaves it, an id that /proc
/// shows names another process here, or none: what /proc tells cannot be acted on by id, nor through a pidfd, which
/// takes our ids. Throws std::system_error if that cannot be told.
bool procShowsOwnIds();
/// How a look says why it acts on no process where that is not so.
inline constexpr std::string_view kProcOfAnotherNamespace =
    "/proc shows the processes of another namespace of process ids than ours";

/// The ids that a folder of /proc lists: the processes in /proc, or the threads of one in /proc/PID/task, none once it
/// has gone. Throws std::system_error.
std::vector<pid_t> idsIn(const std::filesystem::path& folder);

/// The process that has the id now, ended or not, as long as it has not been reaped. Nothing if there is none. Throws
/// std::system_error if that cannot be told, as when no file can be opened.
std::optional<ProcessIdentity> identify(pid_t pid);

/// The id that was handed out last in our namespace of process ids. Ids are handed out upwards, after the last one, and
/// from the lowest again once they reach the highest that there may be. Throws std::system_error.
pid_t lastProcessId();
/// How many processes and threads have been started since the boot. Throws std::system_error.
std::uint64_t startedSinceBoot();
/// The highest process id that there may be, if it can be read.
std::optional<pid_t> highestProcessId();
/// How many processes and threads had started, as startedSinceBoot() tells it, and the id handed out last then.
struct ProcessCount {
  std::uint64_t started = 0;
  pid_t lastId = 0;
};
/// Whether the ids may have come round since the count, past the last one handed out then, or that cannot be told. Only
/// the moment from which a job's folder may hold leftovers needs it: a process that /proc keeps from us shows no start
/// time, and only its id can tell whether it began before that moment, which may lie days back.
/// Handed out again from the lowest, which outside a namespace of processes is a few hundred, and passing over those in
/// use, they do once about as many as there are have been started since, less those in use. So may they where they
/// have gone on further since than what has started could take them: they have been set back or on, as a program that
/// restores processes sets them, and may hand out again any id handed out before the count. Throws std::system_error.
bool idsMayHaveComeRoundSince(const ProcessCount& since);

/// The users that a process runs as: the real one, which a setuid program keeps, the effective one, which it takes
/// from the program's owner, and the saved one, to which it may go back.
struct ProcessUsers {
  uid_t real = 0, effective = 0, saved = 0;

  bool allAre(uid_t user) const { return real == user && effective == user && saved == user; }
};

/// The users of the process that has the id now, ended or not, as long as it has not been reaped. Nothing if there is
/// none. Throws std::system_error if they cannot be told.
std::optional<ProcessUsers> usersOf(pid_t pid);

/// A descriptor that names the process that has the id now, ended or not, as long as it has not been reaped; nothing if
/// there is none, or if the id is that of a thread of another process. It is a pidfd, or where the kernel refuses
/// those (a kernel before them, or a filter of system calls that answers EPERM or ENOSYS), the process's folder of
/// /proc, through which it is signalled by its id. Throws std::system_error if that cannot be told, as when no
/// descriptor is to spare, and where the kernel refuses pidfds and /proc does not show our own ids: a folder of /proc
/// would hold another process than ours of that id.
FileDescriptor openProcessId(pid_t pid);

/// Whether a signal of ours would reach the process that has the id, by the kernel's rule for whom it may reach, also
/// where /proc does not show the process. A thread of another process is none, but where the kernel refuses pidfds:
/// then the id alone is tried, which kill(2) takes for the thread's process, and only where /proc shows our own ids, as
/// sendSignal sends by an id. Throws std::system_error if that cannot be told.
bool signalReaches(pid_t pid);

/// A descriptor that names the process alone, if it is still there; nothing once it has ended, even if another process
/// or a thread has its id by now, and for a process of another boot. Throws std::system_error if that cannot be told.
FileDescriptor openProcess(const ProcessIdentity& process);

/// Whether the process that openProcess found has ended since. Never waits.
bool hasEnded(const FileDescriptor& process);
/// Whether it has been reaped since, so that its id may be another process's by now. Throws std::system_error if that
/// cannot be told.
bool isReaped(const FileDescriptor& process);
/// Whether poll(2) on the descriptor tells when the process ends, as it does on a pidfd; on a folder of /proc it
/// does not, and hasEnded is asked again instead.
bool waitsOnItsOwn(const FileDescriptor& process);

/// Sends the signal to the process that the descriptor names, never to a later one that has its id by now. One that
/// has ended takes nothing. Where the kernel refuses pidfds, or has no call to signal through one (a filter of system
/// calls that answers ENOSYS), the signal goes by the id while the descriptor shows that the process has not been
/// reaped. That id is the one that /proc gives the process: where /proc does not show our own ids (procShowsOwnIds),
/// it names another process here, and the signal does not go, as though the kernel refused it with ENOSYS. Returns 0,
/// or the error with which the kernel refused the signal, as a filter of system calls or a security module may refuse
/// it to a process of our own user. Throws std::system_error if the descriptor or /proc cannot be read.
[[nodiscard]] int sendSignal(const FileDescriptor& process, int number);

/// Whether an error of pidfd_open says that the kernel refuses pidfds, as a filter of system calls of an older
/// container does, or a kernel before them.
bool refusesPidfds(int error);

/// How the end of a process names one to which the kernel refuses a signal.
std::string refusedSignal(int error);

/// "process PID (NAME)", or "process PID" once it has ended, or where /proc keeps its name from us.
std::string processName(pid_t pid);

/// A running child that does not outlive this object.
class ChildProcess {
 public:
  explicit ChildProcess(const Command& command) : pid_(spawn(command)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  int wait();
  /// Sends the signal, unless the child has ended already, and waits.
  int stop(int signal);

 private:
  pid_t pid_;
  std::optional<int> status_;
};
