#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/syscall.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>

#include "common/build_lock.h"
#include "common/files.h"
#include "common/held_signals.h"
#include "common/lock_file.h"
#include "common/paths.h"
#include "common/text.h"
#include "libqmrepo/sqlite/repo.h"
#include "support/installation.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

/// Holds the database for as long as it lives, so that no other connection can even read it.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &connection_);
    EXPECT_EQ(sqlite3_exec(connection_, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(connection_);
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  ~HeldDatabase() { sqlite3_close(connection_); }

 private:
  sqlite3* connection_ = nullptr;
};

/// The processes that name the file among their arguments, as the scripts name every file, by its canonical path.
std::vector<pid_t> processesNaming(const std::filesystem::path& file) {
  std::vector<pid_t> naming;
  for (const pid_t process : idsIn("/proc")) {
    try {
      if (readFile(text::cat("/proc/", process, "/cmdline")).find(text::cat('\0', file.native(), '\0')) !=
          std::string::npos)
        naming.push_back(process);
    } catch (const std::system_error&) {
    }
  }
  return naming;
}

/// Whether a process that names the repository waits for its lock, sleeping as sqlite3 does between its tries.
bool waitsOver(const std::filesystem::path& repository) {
  return std::ranges::any_of(processesNaming(std::filesystem::weakly_canonical(repository)),
                             [](pid_t process) { return !threadsWaitingIn(process, SYS_clock_nanosleep).empty(); });
}

/// Whether a process waits in the open of the FIFO for a writer. It is known by the path that its open names: one that
/// names the FIFO among its arguments may wait in the open of another file, and a writer that opened the FIFO then,
/// without waiting, would find no reader.
bool waitsToOpen(const std::filesystem::path& fifo) {
  const auto file = std::filesystem::weakly_canonical(fifo);
  return std::ranges::any_of(processesNaming(file), [&](pid_t process) {
    return std::ranges::any_of(threadsWaitingIn(process, SYS_openat), [&](const WaitingThread& thread) {
      const auto opened = pathOpenedBy(process, thread);
      return opened && std::filesystem::weakly_canonical(*opened) == file;
    });
  });
}

/// The inode of every file that an install puts in place, by its path below the installation.
std::map<std::string, ino_t> installedFiles(const std::filesystem::path& home) {
  std::map<std::string, ino_t> files;
  for (const char* folder : {"bin", "sbin", "lib", "libexec", "share", "releases"}) {
    if (!std::filesystem::exists(home / folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / folder)) {
      struct stat status {};
      if (::lstat(entry.path().c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        files[entry.path().lexically_relative(home)] = status.st_ino;
      }
    }
  }
  return files;
}

/// An install that is killed where it has not ended within a bound well below the suite's own, so that one that hangs
/// fails saying what it waited for, as install says it, rather than run into the suite's bound and say nothing.
Command boundedInstall(Command install = projectScript({"install"})) {
  install.arguments.insert(install.arguments.begin(), {"timeout", "-s", "KILL", "100"});
  return install;
}

/// An installation below a folder of its own, made by scripts/install.
struct Installed {
  Installed() {
    const auto installed = capture(boundedInstall());
    EXPECT_EQ(installed.status, 0) << installed.errors;
  }

  const TemporaryDirectory folder;
  const std::filesystem::path root = folder.path();
  const ScopedVariable variable{"QMROOT", root};
  const std::filesystem::path home = root / "opt/Dizedared";
};

/// How many wait for a flock on the file, as /proc/locks shows it.
long waitersForLock(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return 0;
  return std::ranges::count_if(lockHolders(file), [](const LockHolder& holder) { return holder.waits; });
}

bool lockIsWaitedFor(const std::filesystem::path& file) { return waitersForLock(file) > 0; }

/// The processes besides this one that have install.lock or a job's folder open, or a job's folder alone.
enum class Holding { TheInstallation, Folders };
std::set<pid_t> holdersOf(const std::filesystem::path& home, Holding what = Holding::TheInstallation) {
  const auto var = std::filesystem::canonical(home / "var");
  const std::string lock = what == Holding::TheInstallation ? (var / "install.lock").native() : "",
                    jobs = var / "jobs/";
  std::set<pid_t> holders;
  std::error_code ended;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ended)) {
    const auto pid = text::toNumber<pid_t>(process.path().filename().native());
    if (!pid || *pid == ::getpid()) continue;
    std::error_code gone;
    for (auto fd = std::filesystem::directory_iterator(process.path() / "fd", gone);
         !gone && fd != std::filesystem::directory_iterator(); fd.increment(gone)) {
      const std::string file = std::filesystem::read_symlink(fd->path(), gone);
      if ((!lock.empty() && file == lock) || file.starts_with(jobs)) holders.insert(*pid);
    }
  }
  return holders;
}

/// The threads of the trace that a SIGSTOP has stopped, in the order of their stops, as strace writes the moment that
/// each stops: a stop reaches each thread of a process in its own time.
std::vector<pid_t> stopsIn(const std::filesystem::path& trace) {
  std::vector<pid_t> stops;
  if (!std::filesystem::exists(trace)) return stops;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(" --- stopped by SIGSTOP ---")) continue;
    if (const auto thread = text::toNumber<pid_t>(line.substr(0, line.find(' ')))) stops.push_back(*thread);
  }
  return stops;
}

/// The process of the trace that strace stopped by the SIGSTOP that it injected, the first or a later one. Under
/// strace every process of the install also stops, for a moment, at each call that is traced, and then looks in /proc
/// as the held one does.
std::optional<pid_t> stoppedByTracer(const std::filesystem::path& trace, int earlier = 0) {
  const auto stops = stopsIn(trace);
  if (earlier < 0 || static_cast<std::size_t>(earlier) >= stops.size()) return std::nullopt;
  return stops[static_cast<std::size_t>(earlier)];
}

/// Whether the stop has reached every thread of the process. Until it has, a thread that waits for a signal may still
/// take one that comes, which is then no longer pending, and the process goes on with it once it is continued.
bool stoppedWhole(pid_t process, const std::filesystem::path& trace) {
  const auto stops = stopsIn(trace);
  const std::set<pid_t> stopped(stops.begin(), stops.end());
  return std::ranges::all_of(idsIn(text::cat("/proc/", process, "/task")),
                             [&](pid_t thread) { return stopped.contains(thread); });
}

/// The value of the variable in the environment that the process was started with.
std::optional<std::string> variableOf(pid_t process, std::string_view name) {
  for (const auto& variable : text::split(readFile(text::cat("/proc/", process, "/environ")), '\0')) {
    if (variable.starts_with(name) && variable.size() > name.size() && variable[name.size()] == '=')
      return variable.substr(name.size() + 1);
  }
  return std::nullopt;
}

pid_t parentOf(pid_t process) { return stateOf(process).value().parent; }

/// How long an install under strace may take to get anywhere: strace stops each of its processes at each call, which
/// the sanitizers and a busy machine draw out to minutes.
constexpr std::chrono::seconds kTracedInstall(600);

/// The process of the trace that strace stopped, the first or a later one, once it has; nothing if the install ends
/// first.
std::optional<pid_t> stopOf(const OwnSession& install, const std::filesystem::path& trace, int earlier = 0) {
  std::optional<pid_t> stopped;
  install.reaches([&] { return (stopped = stoppedByTracer(trace, earlier)).has_value(); }, kTracedInstall);
  return stopped;
}

/// The process that traces the process, as /proc tells it: 0 for none, or once it has gone.
pid_t tracerOf(pid_t process) {
  std::istringstream status(readFile(text::cat("/proc/", process, "/status")));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("TracerPid:")) return text::toNumber<pid_t>(text::trim(line.substr(10))).value_or(0);
  }
  return 0;
}

/// Sends SIGCONT to each process of the session that strace traces, as it does the install that it stops.
void continueTraced(pid_t session) {
  for (const pid_t process : idsIn("/proc")) {
    const auto state = stateOf(process);
    if (!state || state->session != session) continue;
    try {
      const pid_t tracer = tracerOf(process);
      std::error_code gone;
      if (tracer != 0 &&
          std::filesystem::read_symlink(text::cat("/proc/", tracer, "/exe"), gone).filename() == "strace")
        ::kill(process, SIGCONT);
    } catch (const std::system_error&) {
      // Gone since it was listed.
    }
  }
}

/// Lets the processes of the session that strace stopped go on until the leader has ended, and gives the
/// leader's status. A session that does not end is a failure, and is killed rather than waited for without end. No
/// other process is continued: a SIGCONT discards a SIGSTOP that is still on its way, and a program of the sanitizers'
/// build that ends stops itself by one to look for leaks, from a tracer of its own, which then waits for that stop
/// for good.
int continueStopped(OwnSession& session) {
  const bool ended = eventually(
      [&] {
        continueTraced(session.pid());
        return session.hasEnded();
      },
      kTracedInstall);
  if (!ended) {
    ADD_FAILURE() << "the install has not ended";
    ::kill(-session.pid(), SIGKILL);
  }
  return session.wait();
}

/// Install under strace, which stops each process at the system calls that the options choose, and writes to the
/// trace what it traced and whom it stopped.
Command stoppingInstall(std::vector<std::string> options, const std::filesystem::path& trace) {
  Command install = projectScript({"install"});
  options.insert(options.begin(), {"strace", "-f", "-qq", "-o", trace.native()});
  install.arguments.insert(install.arguments.begin(), options.begin(), options.end());
  install.environment["ASAN_OPTIONS"] += ":detect_leaks=0";
  install.newSession = true;
  return install;
}

/// One of scripts/ from a stage of links to the real one, in which a test changes what it needs. Its etc/ is a copy:
/// an install and a sandbox copy etc/ as it is, and a test that changed the configuration would change the real
/// stage's.
Command fromLinkedStage(Command script, const std::filesystem::path& stage) {
  run({.arguments = {"cp", "-rs", stagedPath("").parent_path(), stage}});
  std::filesystem::remove_all(stage / "etc");
  std::filesystem::copy(stagedPath("etc"), stage / "etc", std::filesystem::copy_options::recursive);
  script.environment["QMSTAGE"] = stage;
  return script;
}

Command installFromLinkedStage(const std::filesystem::path& stage) {
  return fromLinkedStage(projectScript({"install"}), stage);
}

/// The command as a user who may pass over neither the limit of open files nor the modes of files: root drops the
/// capabilities that would let it. With a limit, it starts at that limit, soft and hard.
Command limited(Command command, std::optional<int> openFiles = std::nullopt) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0)
    prefix.insert(prefix.end(), {"setpriv", "--bounding-set=-sys_resource,-dac_override,-dac_read_search", "--"});
  if (openFiles) prefix.insert(prefix.end(), {"prlimit", text::cat("--nofile=", *openFiles, ':', *openFiles), "--"});
  command.arguments.insert(command.arguments.begin(), prefix.begin(), prefix.end());
  return command;
}

/// Runs a sandbox to its end in a session of its own, as capture's runner, and gives it a minute from the moment that
/// its command makes the file `mark`, at its end, when `atMark` is called with the session. One that runs on past that
/// fails the test and is killed, and so does one that neither gets that far nor ends.
Run endingWithin(
    const std::filesystem::path& mark, std::function<void(pid_t)> atMark = [](pid_t) {}) {
  return [mark, atMark](const Command& command) {
    OwnSession session(command);
    const bool ended =
        eventually([&] { return std::filesystem::exists(mark) || session.hasEnded(); }, std::chrono::minutes(5)) &&
        (atMark(session.pid()), eventually([&] { return session.hasEnded(); }, std::chrono::minutes(1)));
    if (!ended) {
      ADD_FAILURE() << "the sandbox has not ended a minute after its command";
      ::kill(-session.pid(), SIGKILL);
    }
    return session.wait();
  };
}

/// What runs beside this process, the first of its namespace, which takes whatever a sandbox leaves: each that has
/// ended is reaped first.
std::vector<pid_t> runningBesideUs() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> running;
  for (const pid_t process : idsIn("/proc")) {
    if (process != ::getpid() && !hasEnded(process)) running.push_back(process);
  }
  return running;
}

/// Fails the test for each process that runs beside this one, and ends it.
void expectNothingRunsOn() {
  for (const pid_t left : runningBesideUs()) {
    ADD_FAILURE() << processName(left) << " runs on after the sandbox";
    ::kill(left, SIGKILL);
  }
  eventually([] { return runningBesideUs().empty(); });
}

TEST(Sandbox, TwoRunAtOnceAndEachKeepsWhatItHolds) {
  const TemporaryDirectory folder;
  constexpr const char* kScript = R"(
    var=opt/Dizedared/var
    sqlite3 "$QMROOT/$var/Repository.db" 'DELETE FROM package_categories'
    "$0" "$QMROOT" true || echo busy
    "$0" "$1" sh -c 'id -un; sqlite3 "$QMROOT/$0/Repository.db" "SELECT count(*) FROM package_categories"' $var
    exit 7)";
  const auto result = capture(
      projectScript({"sandbox", folder / "one", "sh", "-c", kScript, sourcePath("scripts/sandbox"), folder / "two"}));
  EXPECT_EQ(result.status, 7) << result.errors;
  EXPECT_EQ(result.output, "busy\nqmadmin\n7\n");

  const auto reused =
      capture(projectScript({"sandbox", folder / "one", "sqlite3", folder / "one/opt/Dizedared/var/Repository.db",
                             "SELECT count(*) FROM package_categories"}));
  EXPECT_EQ(reused.output, "0\n");
}

// What stands in the place of the sandbox's lock and is no file is refused by name, as what it is, before anything is
// made: an open of a FIFO would wait for a writer for good, and a link would lead the lock elsewhere.
TEST(Sandbox, WhatIsNoFileInItsLocksPlaceIsRefusedByName) {
  const TemporaryDirectory folder;
  const auto box = folder / "box";
  const auto lock = box / ".lock";
  const std::pair<const char*, std::function<void()>> kinds[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a socket",
       [&] {
         ASSERT_EQ(capture({.arguments = {"python3", "-c",
                                          "import socket, sys\nsocket.socket(socket.AF_UNIX).bind(sys.argv[1])", lock}})
                       .status,
                   0);
       }},
      {"a folder", [&] { std::filesystem::create_directory(lock); }},
      {"a link", [&] { std::filesystem::create_symlink(folder / "elsewhere", lock); }}};
  for (const auto& [kind, make] : kinds) {
    SCOPED_TRACE(kind);
    std::filesystem::create_directory(box);
    make();
    Command sandbox = projectScript({"sandbox", box, "true"});
    sandbox.arguments.insert(sandbox.arguments.begin(), {"timeout", "-s", "KILL", "30"});
    const auto refused = capture(sandbox);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              text::cat("sandbox: cannot lock ", lock.native(), ", which is ", kind, ", not a file; remove it\n"));
    EXPECT_EQ(capture({.arguments = {"ls", "-A", box}}).output, ".lock\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
    std::filesystem::remove_all(box);
  }
}

// A daemon holds nothing that the sandbox was given but its standard streams: one that outlived a sandbox that was
// killed would keep a pipe of whoever started the sandbox open, and its reader waiting for an end.
TEST(Sandbox, ItsDaemonsHoldNoDescriptorThatItWasGiven) {
  const TemporaryDirectory folder;
  constexpr const char* kScript = R"sh(
    given=$(readlink /proc/$$/fd/3)
    for daemon in $(cat /proc/$PPID/task/$PPID/children); do
      [ "$daemon" = $$ ] && continue
      for fd in /proc/$daemon/fd/*; do
        [ "$(readlink "$fd")" != "$given" ] || echo "$(cat /proc/$daemon/comm) holds it"
      done
    done)sh";
  Command sandbox = projectScript({"sandbox", folder / "box", "sh", "-c", kScript});
  sandbox.arguments.insert(sandbox.arguments.begin(), {"sh", "-c", "exec \"$@\" 3>>\"$0\"", folder / "given"});
  const auto result = capture(sandbox);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, "");
}

// A port that was free when the sandbox looked may be another program's by the time that its daemon binds it, as where
// sandboxes start at once; the daemon then gets another. Here the first look finds the port of a datagram socket that
// the test holds, on which the inventory daemon would listen.
TEST(Sandbox, ADaemonWhosePortIsTakenBeforeItBindsGetsAnother) {
  const TemporaryDirectory folder;
  const FileDescriptor holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {INADDR_ANY}, .sin_zero = {}};
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int taken = ntohs(address.sin_port);
  // The sandbox looks for free ports with python3, whose first answer this one changes.
  std::filesystem::create_directory(folder / "looks");
  writeFile(folder / "looks/python3",
            text::cat("#!/bin/sh\nset -- $(/usr/bin/python3 \"$@\")\n",
                      "! mkdir \"$0.first\" 2>/dev/null || set -- $1 $2 ", taken, "\necho \"$@\"\n"),
            0755);
  Command sandbox = projectScript({"sandbox", folder / "box", "true"});
  sandbox.environment["PATH"] = text::cat((folder / "looks").native(), ':', std::getenv("PATH"));

  const auto result = capture(sandbox);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(folder / "looks/python3.first"));
  EXPECT_THAT(readFile(folder / "box/opt/Dizedared/etc/conf"),
              testing::Not(testing::HasSubstr(text::cat("qmdiscoverd.port ", taken, '\n'))));
}

// The service refuses a repository that an older release left, so a sandbox brings it up as an installation does.
TEST(Sandbox, BringsUpTheRepositoryOfAnOlderRelease) {
  const TemporaryDirectory folder;
  const auto repository = folder / "opt/Dizedared/var/Repository.db";
  ASSERT_EQ(capture(projectScript({"sandbox", folder.path(), "true"})).status, 0);
  run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});

  const auto reused = capture(projectScript({"sandbox", folder.path(), "qmsh", "print", "users"}));
  EXPECT_EQ(reused.status, 0) << reused.errors;
  EXPECT_THAT(reused.output, testing::HasSubstr("qmadmin"));
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output,
            std::to_string(Repo::kReleaseVersion) + "\n");
}

// The daemons that a sandbox stops are those that it started: the id of one that has ended, as the command may end
// one, may be another process's by then, which the sandbox leaves alone, whether it tells them apart by a pidfd or,
// where pidfd_open fails, by the id's start time.
TEST(Sandbox, StopsOnlyTheDaemonsThatItStarted) {
  if (!aloneInNamespaces("Handing out the job daemon's process id", {.asRoot = true})) return;
  constexpr const char* kScript = R"(
    daemon=$(pidof qmjobd)
    kill -9 "$daemon"
    while [ -e "/proc/$daemon" ]; do sleep 0.01; done
    echo $((daemon - 1)) >/proc/sys/kernel/ns_last_pid
    sleep 60 </dev/null >/dev/null 2>&1 &
    echo "$daemon $!" >"$QMROOT/heir")";
  for (const bool byPidfd : {true, false}) {
    SCOPED_TRACE(byPidfd ? "by a pidfd" : "by the start time");
    const TemporaryDirectory folder;
    Command sandbox = projectScript({"sandbox", folder / "box", "sh", "-c", kScript});
    if (!byPidfd) {
      // The sandbox stops its daemons with python3, whose every pidfd_open this one fails.
      std::filesystem::create_directory(folder / "looks");
      writeFile(folder / "looks/python3",
                "#!/bin/sh\nexec strace -qq -o /dev/null -e trace=pidfd_open -e inject=pidfd_open:error=EINVAL "
                "/usr/bin/python3 \"$@\"\n",
                0755);
      sandbox.environment["PATH"] = text::cat((folder / "looks").native(), ':', std::getenv("PATH"));
    }
    const auto result = capture(sandbox, {}, endingWithin(folder / "box/heir"));
    EXPECT_EQ(result.status, 0) << result.errors;
    std::istringstream ids(readFile(folder / "box/heir"));
    pid_t daemon = 0, heir = 0;
    ids >> daemon >> heir;
    ASSERT_EQ(heir, daemon) << "the id went to another process";
    EXPECT_FALSE(hasEnded(heir)) << "the sandbox signalled a process that it did not start";
    // The daemon that the command killed is no word of the shell's.
    EXPECT_EQ(result.errors, "");
    ::kill(heir, SIGKILL);
  }
}

// Whatever pidfd_open answers, as an older kernel, a filter of system calls or a full table of descriptors answers it,
// the sandbox ends its daemons, and within a bound from its command's end. strace makes every call fail; the sandbox
// starts under it, and its command marks its end.
TEST(Sandbox, EndsItsDaemonsWithinABoundWhateverPidfdOpenAnswers) {
  if (!aloneInNamespaces("Taking what a sandbox leaves running")) return;
  for (const char* error : {"EINVAL", "ENOSYS", "EPERM", "EMFILE"}) {
    SCOPED_TRACE(error);
    const TemporaryDirectory folder;
    std::filesystem::create_directory(folder / "tmp with a blank");
    Command sandbox = projectScript({"sandbox", folder / "box", "sh", "-c", ": >\"$0\"", folder / "ended"});
    sandbox.arguments.insert(sandbox.arguments.begin(),
                             {"strace", "-f", "-qq", "-o", "/dev/null", "--seccomp-bpf", "-e", "trace=pidfd_open", "-e",
                              text::cat("inject=pidfd_open:error=", error)});
    sandbox.environment["TMPDIR"] = folder / "tmp with a blank";
    // LeakSanitizer cannot look for leaks under a tracer.
    sandbox.environment["ASAN_OPTIONS"] += ":detect_leaks=0";
    const auto result = capture(sandbox, {}, endingWithin(folder / "ended"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    expectNothingRunsOn();
  }
}

// A sandbox that is killed takes its daemons with it, so that none runs on beside the next one in the folder, on the
// same repository and job queue. Where the kernel refuses them its end, it says so and goes on.
TEST(Sandbox, ItsDaemonsEndWithItWhereItIsKilled) {
  if (!aloneInNamespaces("Taking what a killed sandbox leaves running")) return;
  const TemporaryDirectory folder;
  Command sandbox =
      projectScript({"sandbox", folder / "box", "sh", "-c", ": >\"$0\"; exec sleep 600", folder / "started"});
  OwnSession session(sandbox);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "started") || session.hasEnded(); },
                         std::chrono::minutes(5)));
  // The sandbox and its command, but not its daemons, which have sessions of their own.
  ::kill(-session.pid(), SIGKILL);
  session.wait();
  eventually([] { return runningBesideUs().empty(); });
  expectNothingRunsOn();

  Command refused = projectScript({"sandbox", folder / "box", "true"});
  refused.arguments.insert(refused.arguments.begin(), buildPath("tests/support/refused-parent-death"));
  const auto result = capture(refused);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "sandbox: the daemons cannot end with the sandbox, which the kernel refuses (prctl(PR_SET_PDEATHSIG): "
            "Operation not permitted); where the sandbox is killed, they run on\n");
}

// A daemon that does not end when asked, as one that is held up, is killed once the sandbox's patience is over, in a
// word of the sandbox's own, and none of the shell's. Here the message daemon starts with SIGTERM ignored.
TEST(Sandbox, KillsADaemonThatDoesNotEndWhenAsked) {
  const TemporaryDirectory folder;
  const Command sandbox = fromLinkedStage(
      projectScript({"sandbox", folder / "box", "sh", "-c", ": >\"$0\"", folder / "ended"}), folder / "stage");
  const auto daemon = folder / "stage/sbin/qmmesgd";
  std::filesystem::remove(daemon);
  writeFile(daemon, text::cat("#!/bin/sh\ntrap '' TERM\nexec ", stagedPath("sbin/qmmesgd").native(), " \"$@\"\n"),
            0755);

  const auto result = capture(sandbox, {}, endingWithin(folder / "ended"));
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.errors,
              testing::MatchesRegex("sandbox: qmmesgd \\(process [0-9]+\\) has not ended 10 s after it was "
                                    "asked to; it is killed\n"));
}

// However its command ends, the sandbox ends with its status once it has stopped the daemons, and with no word of the
// shell's, as "Killed". A SIGTERM or SIGHUP that the sandbox alone is sent, as by `kill`, goes on to the command, which
// would otherwise run on without the daemons; a Ctrl-C reaches the command itself.
TEST(Sandbox, EndsWithItsCommandHoweverThatEnds) {
  if (!aloneInNamespaces("Taking what a sandbox leaves running")) return;
  struct Case {
    const char* name;
    const char* then;
    /// Sent to the sandbox once its command runs, and to its process group where `toGroup`; none where 0.
    int signal;
    bool toGroup;
    int status;
  };
  const Case cases[] = {
      {"its command exits", "exit 3", 0, false, 3},
      {"its command is killed", "kill -9 $$", 0, false, 128 + SIGKILL},
      {"SIGTERM to the sandbox", "exec sleep 600", SIGTERM, false, 128 + SIGTERM},
      {"SIGHUP to the sandbox", "exec sleep 600", SIGHUP, false, 128 + SIGHUP},
      {"a Ctrl-C", "exec sleep 600", SIGINT, true, 128 + SIGINT},
      {"SIGTERM to its process group", "exec sleep 600", SIGTERM, true, 128 + SIGTERM},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TemporaryDirectory folder;
    Command sandbox =
        projectScript({"sandbox", folder / "box", "sh", "-c", text::cat(": >\"$0\"; ", row.then), folder / "runs"});
    // As at a terminal, whatever the suite was started with: a shell that finds Ctrl-C ignored cannot take it back.
    sandbox.arguments.insert(sandbox.arguments.begin(), {"env", "--default-signal=INT"});
    const auto signal = [&](pid_t session) {
      if (row.signal != 0) ::kill(row.toGroup ? -session : session, row.signal);
    };
    const auto result = capture(sandbox, {}, endingWithin(folder / "runs", signal));
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.errors, "");
    expectNothingRunsOn();
  }
}

// A SIGTERM that comes once the command has ended goes to nobody, however late: by then the command's id may be another
// process's. The sandbox is held while its command is killed and the id goes to a process of the test's, which starts
// in a later tick of the clock than the command did, as one does whose id has come round.
TEST(Sandbox, SignalsNoOtherProcessOnceItsCommandHasEnded) {
  if (!aloneInNamespaces("Handing out the command's process id", {.asRoot = true})) return;
  const TemporaryDirectory folder;
  const Command sandbox =
      projectScript({"sandbox", folder / "box", "sh", "-c",
                     "echo $$ >\"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 600", folder / "command"});
  pid_t command = 0;
  std::optional<ChildProcess> heir;
  const auto result =
      capture(sandbox, {}, endingWithin(folder / "command", [&](pid_t session) {
                ::kill(session, SIGSTOP);
                command = std::stoi(readFile(folder / "command"));
                const auto fields = statFields(command);
                ASSERT_TRUE(fields);
                const std::uint64_t started = statField(*fields, kStartTimeField).value_or(0);
                ::kill(command, SIGKILL);
                // Reaped by the shell that ran it.
                ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(text::cat("/proc/", command)); }));
                ASSERT_TRUE(eventually([&] { return tickHasPassed(started); }));
                writeFile("/proc/sys/kernel/ns_last_pid", text::cat(command - 1));
                heir.emplace(Command{.arguments = {"sleep", "600"}});
                ::kill(session, SIGTERM);
                ::kill(session, SIGCONT);
              }));
  EXPECT_EQ(result.status, 128 + SIGKILL);
  ASSERT_TRUE(heir);
  ASSERT_EQ(heir->pid(), command) << "the id went to another process";
  EXPECT_FALSE(hasEnded(heir->pid())) << "the sandbox signalled a process that it did not start";
}

// A sandbox that is sent SIGINT, SIGTERM or SIGHUP while it starts a daemon ends as the signal ends a shell, saying
// nothing, once it has stopped every daemon that it started. Here the message daemon is never ready, and the signal
// comes as it starts, while the sandbox may still be recording it.
TEST(Sandbox, EndsWithNoWordWhereItIsInterruptedAsItsDaemonsStart) {
  if (!aloneInNamespaces("Taking what a sandbox leaves running")) return;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TemporaryDirectory folder;
    const Command sandbox = fromLinkedStage(projectScript({"sandbox", folder / "box", "true"}), folder / "stage");
    const auto daemon = folder / "stage/sbin/qmmesgd";
    std::filesystem::remove(daemon);
    writeFile(daemon, text::cat("#!/bin/sh\n: >\"", (folder / "starts").native(), "\"\nexec sleep 600\n"), 0755);

    const auto result =
        capture(sandbox, {}, endingWithin(folder / "starts", [&](pid_t session) { ::kill(session, signal); }));
    EXPECT_EQ(result.status, 128 + signal);
    EXPECT_EQ(result.errors, "");
    expectNothingRunsOn();
  }
}

// The stop ends every daemon within its bound and keeps the command's status, whatever comes meanwhile: a daemon that
// was stopped is let go on, to end as asked, and an interrupt to the sandbox, as a second Ctrl-C, cuts the stop short
// neither with Python's words nor leaving a daemon that it waits for running. The command stops the message daemon,
// or that starts with SIGTERM ignored, so that the stop waits for it, and the interrupt comes as the stop begins.
TEST(Sandbox, ItsStopEndsEveryDaemonWhateverComesMeanwhile) {
  if (!aloneInNamespaces("Taking what a sandbox's stop leaves running")) return;
  struct Case {
    const char* name;
    /// Sent to the sandbox's process group once its stop runs; none where 0.
    int signal;
    std::string said;
  };
  const std::string killed =
      "sandbox: qmmesgd \\(process [0-9]+\\) has not ended 10 s after it was asked to; it is killed\n";
  const Case cases[] = {
      {"a stopped daemon", 0, ""},
      {"SIGINT", SIGINT, killed},
      {"SIGTERM", SIGTERM, killed},
      {"SIGHUP", SIGHUP, killed},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const TemporaryDirectory folder;
    Command sandbox;
    if (row.signal == 0) {
      sandbox = projectScript(
          {"sandbox", folder / "box", "sh", "-c", "kill -STOP $(pidof qmmesgd) && : >\"$0\"", folder / "ended"});
    } else {
      sandbox = fromLinkedStage(projectScript({"sandbox", folder / "box", "sh", "-c", ": >\"$0\"", folder / "ended"}),
                                folder / "stage");
      const auto daemon = folder / "stage/sbin/qmmesgd";
      std::filesystem::remove(daemon);
      writeFile(daemon, text::cat("#!/bin/sh\ntrap '' TERM\nexec ", stagedPath("sbin/qmmesgd").native(), " \"$@\"\n"),
                0755);
    }
    // The stop is the sandbox's one python3 once its command has ended.
    const auto interrupt = [&](pid_t session) {
      if (row.signal == 0) return;
      const auto children = text::cat("/proc/", session, "/task/", session, "/children");
      ASSERT_TRUE(eventually([&] {
        try {
          for (const auto& child : text::words(readFile(children)))
            if (readFile(text::cat("/proc/", child, "/comm")) == "python3\n") return true;
        } catch (const std::system_error&) {
          // A child that has ended meanwhile.
        }
        return hasEnded(session);
      }));
      ::kill(-session, row.signal);
    };
    const auto result = capture(sandbox, {}, endingWithin(folder / "ended", interrupt));
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.errors, testing::MatchesRegex(row.said));
    expectNothingRunsOn();
  }
}

// A folder that scripts/install installed into keeps its release: a sandbox, which would point its programs at the
// stage, refuses it before it changes anything.
void makeLayoutBeforeReleases(const std::filesystem::path& home);

TEST(Sandbox, RefusesAnInstallationThatInstallMadeInEitherLayout) {
  const Installed installation;
  const std::string root = std::filesystem::canonical(installation.root);
  const std::string home = root + "/opt/Dizedared";
  const std::string conf = readFile(installation.home / "etc/conf");
  const std::string made = text::cat("sandbox: ", root, " holds an installation that scripts/install made, whose ");
  const std::string upgrade = ". Upgrade it with scripts/install, or name another folder\n";
  for (const bool releases : {true, false}) {
    SCOPED_TRACE(releases ? "with release folders" : "before release folders");
    if (!releases) makeLayoutBeforeReleases(installation.home);
    const auto before = installedFiles(installation.home);
    const auto refused = capture(projectScript({"sandbox", installation.root, "true"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              releases ? text::cat(made, "programs lead into ", home,
                                   "/releases; a sandbox would point them at the stage instead", upgrade)
                       : text::cat(made, "programs are files of their own, such as ", home,
                                   "/sbin/repoupgrade; a sandbox would replace them with links to the stage", upgrade));
    EXPECT_EQ(installedFiles(installation.home), before);
    EXPECT_EQ(readFile(installation.home / "etc/conf"), conf);
  }
}

TEST(Install, ASecondRunKeepsTheRepositoryAndTheConfiguration) {
  const TemporaryDirectory root;
  const ScopedVariable variable("QMROOT", root.path());
  const auto repository = root / "opt/Dizedared/var/Repository.db", conf = root / "opt/Dizedared/etc/conf";
  ASSERT_EQ(capture(boundedInstall()).status, 0);
  EXPECT_TRUE(std::filesystem::exists(root / "opt/Dizedared/share/doc/programs/qmsh.md"));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(repository).permissions(), perms::owner_read | perms::owner_write);

  writeFile(conf, "mine");
  run({.arguments = {"sqlite3", repository, "INSERT INTO roles(name) VALUES('mine')"}});
  // With its standard output closed, full, or a pipe that nobody reads any more, it does all the same, and brings up a
  // repository of an older release.
  const Command install = projectScript({"install"});
  for (const char* output : {">&-", ">/dev/full", "| true"}) {
    SCOPED_TRACE(output);
    run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});
    std::vector<std::string> redirected = {"bash", "-c", text::cat("set -o pipefail; \"$@\" ", output), "bash"};
    redirected.insert(redirected.end(), install.arguments.begin(), install.arguments.end());
    const auto installed = capture({.arguments = redirected, .environment = install.environment});
    EXPECT_EQ(installed.status, 0) << installed.errors;
    EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output,
              std::to_string(Repo::kReleaseVersion) + "\n");
  }
  EXPECT_EQ(readFile(conf), "mine");
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT name FROM roles WHERE id = 5"}}).output, "mine\n");
}

// Whoever may open the lock that holds the builds may take it, and so hold up every build: it is the installation's
// user's alone, whoever makes it, also where an older release made it for everyone to read.
TEST(Install, TheLockThatHoldsTheBuildsIsForTheInstallationsUserAlone) {
  const Installed installation;
  const auto lock = installation.home / "var/install.lock";
  const auto permissions = [&] { return std::filesystem::status(lock).permissions(); };
  using std::filesystem::perms;
  EXPECT_EQ(permissions(), perms::owner_read | perms::owner_write);
  std::filesystem::permissions(lock, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  ASSERT_EQ(capture(boundedInstall()).status, 0);
  EXPECT_EQ(permissions(), perms::owner_read | perms::owner_write);
  std::filesystem::remove(lock);
  capture({.arguments = {installation.home / "sbin/build-job", "-j", "1", "-t", "1", "-o", "1", "-m", "b"}});
  EXPECT_EQ(permissions(), perms::owner_read | perms::owner_write);
}

// What stands in the place of a lock and is no file, as a FIFO that nobody writes to, is refused by name, as what it
// is, before anything is changed: an open of a FIFO would wait for a writer for good. Removing it, not giving it to
// anybody, is what mends it.
TEST(Install, WhatIsNoFileInTheLocksPlaceIsRefusedByNameByInstallAndTheBuilds) {
  const Installed installation;
  const auto releases = [&] { return capture({.arguments = {"ls", "-A", installation.home / "releases"}}).output; };
  const std::string before = releases();
  const Command build{.arguments = {installation.home / "sbin/build-job", "-j", "1", "-t", "1", "-o", "1", "-m", "b"}};
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> kinds[] = {
      {"a FIFO", [](const auto& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a socket",
       [](const auto& lock) {
         ASSERT_EQ(capture({.arguments = {"python3", "-c",
                                          "import socket, sys\n"
                                          "socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
                                          lock}})
                       .status,
                   0);
       }},
      {"a folder", [](const auto& lock) { std::filesystem::create_directory(lock); }},
      {"a link", [](const auto& lock) { std::filesystem::create_symlink("elsewhere", lock); }}};
  for (const char* name : {"install.gate", "install.lock"}) {
    for (const auto& [kind, make] : kinds) {
      SCOPED_TRACE(text::cat(name, ", ", kind));
      const auto lock = installation.home / "var" / name;
      std::filesystem::remove(lock);
      make(lock);
      const std::string named =
          text::cat("cannot lock ", lock.native(), ", which is ", kind, ", not a file; remove it");
      const std::pair<Command, std::string> refusals[] = {
          {projectScript({"install"}),
           text::cat("install: ", named, " while no build runs, and run install again; nothing has been changed\n")},
          {build, named}};
      for (auto [command, said] : refusals) {
        // Both refuse at once, and one that waits is not waited for long.
        command.arguments.insert(command.arguments.begin(), {"timeout", "-s", "KILL", "30"});
        const auto ended = capture(command);
        EXPECT_EQ(ended.status, 1);
        EXPECT_THAT(ended.errors, testing::HasSubstr(said));
      }
      std::filesystem::remove(lock);
    }
  }
  EXPECT_EQ(releases(), before);
}

// A repository that another program holds for a moment is one still, and an upgrade waits for it.
TEST(Install, WaitsForARepositoryThatAnotherProgramHolds) {
  const TemporaryDirectory root;
  const ScopedVariable variable("QMROOT", root.path());
  const auto repository = root / "opt/Dizedared/var/Repository.db";
  ASSERT_EQ(capture(boundedInstall()).status, 0);
  run({.arguments = {"sqlite3", repository, "INSERT INTO roles(name) VALUES('mine')"}});

  std::optional<HeldDatabase> held(std::in_place, repository);
  auto installing = std::async(std::launch::async, [] { return capture(boundedInstall()); });
  const auto ended = [&] { return installing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  eventually([&] { return ended() || waitsOver(repository); }, std::chrono::seconds(120));
  EXPECT_FALSE(ended()) << "install ended while the repository was held";
  held.reset();
  const auto installed = installing.get();
  EXPECT_EQ(installed.status, 0) << installed.errors;
  EXPECT_THAT(installed.errors, testing::HasSubstr("install: waiting for the program that holds " +
                                                   std::filesystem::weakly_canonical(repository).native()));
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT name FROM roles WHERE id = 5"}}).output, "mine\n");
}

// So too once the programs are new, where install looks at the repository again, also with a full standard error, where
// it cannot say that it waits.
TEST(Install, WaitsForARepositoryHeldOnceTheProgramsAreNewAlsoWithAFullStandardError) {
  const Installed installation;
  const auto repository = installation.home / "var/Repository.db";
  const auto trace = installation.root / "trace";
  Command install = stoppingInstall({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P",
                                     std::filesystem::canonical("/usr/bin/sqlite3").native()},
                                    trace);
  install.arguments.insert(install.arguments.begin(), {"bash", "-c", "\"$@\" 2>/dev/full", "bash"});
  const auto installed = capture(install, {}, [&](const Command& command) {
    OwnSession session(command);
    // Each sqlite3 stops as it starts: the first is the look before anything changes, and the second the look once the
    // programs are new, which finds the repository held and then waits for it in the third.
    std::optional<HeldDatabase> held;
    std::optional<pid_t> look;
    for (int started = 0; started < 3; ++started) {
      if (!(look = stopOf(session, trace, started))) break;
      if (started == 1) held.emplace(repository);
      ::kill(*look, SIGCONT);
    }
    EXPECT_TRUE(session.reaches([&] { return waitsOver(repository); }, kTracedInstall));
    EXPECT_FALSE(session.hasEnded()) << "install ended while the repository was held";
    held.reset();
    return continueStopped(session);
  });
  EXPECT_EQ(installed.status, 0);
  EXPECT_THAT(installed.output, testing::HasSubstr("Installed in "));
}

TEST(Install, ReplacesAnEmptyRepositoryButNoOtherFile) {
  const TemporaryDirectory root;
  const ScopedVariable variable("QMROOT", root.path());
  const auto repository = root / "opt/Dizedared/var/Repository.db";
  std::filesystem::create_directories(repository.parent_path());
  writeFile(repository, "", 0644);
  const auto installed = capture(boundedInstall());
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output, "5530\n");
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(repository).permissions(), perms::owner_read | perms::owner_write);

  // The new programs would refuse it, so not one is put in place, and the look leaves nothing beside it.
  const auto before = installedFiles(root / "opt/Dizedared");
  for (const char* made : {"", "PRAGMA journal_mode = WAL; CREATE TABLE notes(line)"}) {
    SCOPED_TRACE(made);
    std::filesystem::remove(repository);
    if (*made)
      capture({.arguments = {"sqlite3", repository, made}});
    else
      writeFile(repository, "notes");
    const auto content = readFile(repository);
    const auto refused = capture(boundedInstall());
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.errors, testing::HasSubstr("Repository.db is not a repository, and stays as it is"));
    EXPECT_EQ(readFile(repository), content);
    EXPECT_EQ(installedFiles(root / "opt/Dizedared"), before);
    EXPECT_EQ(capture({.arguments = {"find", repository.parent_path(), "-name", "Repository.db-*"}}).output, "");
  }
}

std::string whatTheLinksShow(const std::filesystem::path& home, const std::set<std::string>& before);
std::set<std::string> releaseNames(const std::filesystem::path& home);
std::string lastLineOf(const std::string& said);

// A look at the repository that is killed says so, never that the repository cannot be read, and changes nothing.
TEST(Install, ALookAtTheRepositoryThatIsKilledSaysSo) {
  const Installed installation;
  const auto before = installedFiles(installation.home);
  const auto installed = capture(stoppingInstall({"-e", "trace=execve", "-e", "inject=execve:signal=SIGKILL", "-P",
                                                  std::filesystem::canonical("/usr/bin/sqlite3")},
                                                 installation.root / "trace"));
  EXPECT_EQ(installed.status, 1);
  EXPECT_THAT(installed.errors,
              testing::EndsWith(text::cat(
                  "install: sqlite3, which reads the version of ",
                  std::filesystem::weakly_canonical(installation.home / "var/Repository.db").native(),
                  ", was killed by SIGKILL; it stays as it is\ninstall: the new release could not be "
                  "prepared; only folders and accounts have been added; ",
                  whatTheLinksShow(installation.home, releaseNames(installation.home)), "; run install again\n")));
  EXPECT_EQ(installedFiles(installation.home), before);
}

// The second waits for the first as a whole, never in the first's hold on the job folders as if a build ran.
TEST(Install, ASecondRunWaitsForTheFirst) {
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  std::filesystem::create_directories(home / "var/jobs/1");

  // The first holds all that it holds while it waits for the repository.
  std::optional<HeldDatabase> held(std::in_place, home / "var/Repository.db");
  auto first = std::async(std::launch::async, [] { return capture(boundedInstall()); });
  ASSERT_TRUE(eventually([&] { return waitsOver(home / "var/Repository.db"); }, std::chrono::seconds(120)));
  auto second = std::async(std::launch::async, [] { return capture(boundedInstall()); });
  EXPECT_TRUE(
      eventually([&] { return lockIsWaitedFor(home / "var/install.gate") || lockIsWaitedFor(home / "var/jobs/1"); },
                 std::chrono::seconds(120)));
  held.reset();
  for (auto* run : {&first, &second}) {
    const auto installed = run->get();
    EXPECT_EQ(installed.status, 0) << installed.errors;
    EXPECT_THAT(installed.errors, testing::Not(testing::HasSubstr("waiting for the build")));
  }
  EXPECT_EQ(capture({.arguments = {"find", home, "-name", ".*install*", "-o", "-name", "*.new"}}).output, "");
  EXPECT_EQ(readFile(home / "bin/qmsh"), readFile(stagedPath("bin/qmsh")));
}

/// Makes the installation of the layout before release folders, as every installation that was made before them has:
/// bin/, sbin/, lib/ and libexec/ hold the programs and libraries themselves, each copied from the stage, and a program
/// and a library that today's stage no longer has, each with a link to it by another name.
void makeLayoutBeforeReleases(const std::filesystem::path& home) {
  for (const char* folder : {"bin", "sbin", "lib", "libexec", "releases"}) std::filesystem::remove_all(home / folder);
  for (const char* folder : {"bin", "sbin", "lib", "libexec"})
    run({.arguments = {"cp", "-RP", "--preserve=mode", stagedPath(folder), home}});
  std::filesystem::copy_file(stagedPath("bin/cpiopack"), home / "bin/qmdropped");
  std::filesystem::copy_file(stagedPath("lib/libqmtiming.so.0"), home / "lib/libqmdropped.so.0");
  std::filesystem::create_symlink("qmdropped", home / "bin/qmdropped-alias");
  std::filesystem::create_symlink("libqmdropped.so.0", home / "lib/libqmdropped.so");
}

/// The release that each program and library of the installation leads into, by its path: the folder that its link
/// names, whatever the file there is, as a release copied from a stage of links has links.
std::map<std::string, std::filesystem::path> releasesInUse(const std::filesystem::path& home) {
  std::map<std::string, std::filesystem::path> releases;
  for (const char* folder : {"bin", "sbin", "lib", "libexec"}) {
    for (const auto& entry : std::filesystem::directory_iterator(home / folder)) {
      const auto relative = entry.path().lexically_relative(home);
      if (!entry.is_symlink()) {
        releases[relative] = std::filesystem::path();
        continue;
      }
      const auto named = entry.path().parent_path() / std::filesystem::read_symlink(entry.path());
      releases[relative] = std::filesystem::weakly_canonical(named.parent_path()).parent_path();
    }
  }
  return releases;
}

// Nothing of the new release is renamed into place until all of it is copied, and then the programs come before the
// libraries: in the layout before release folders, an old program that is still in bin/ finds its libraries in lib/.
// Each program is then a link into its release, where it finds the libraries that it was built with, so that no
// program ever starts beside a library of another release, whichever layout the install began with.
TEST(Install, CopiesEveryFileBeforeItRenamesAnyAndEachProgramFindsTheLibrariesOfItsRelease) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "the layout before release folders" : "release folders");
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    if (before) makeLayoutBeforeReleases(home);
    Command traced = projectScript({"install"});
    traced.arguments.insert(traced.arguments.begin(), {"strace", "-f", "-qq", "-y", "-e", "signal=none", "-o",
                                                       root / "trace", "-e", "trace=openat,rename,renameat,renameat2"});
    // LeakSanitizer cannot look at a process that is traced.
    traced.environment["ASAN_OPTIONS"] += ":detect_leaks=0";
    const auto installed = capture(traced);
    ASSERT_EQ(installed.status, 0) << installed.errors;

    std::istringstream trace(readFile(root / "trace"));
    const std::regex copied(R"(openat\(.*opt/Dizedared/(bin|sbin|lib|libexec|share|include|releases)[/>].*O_CREAT)");
    const std::regex renamed(R"(rename.*\(.*"[^"]*opt/Dizedared/([a-z]+)/)");
    std::vector<std::string> renames;
    std::size_t copiesAfterARename = 0;
    for (std::string line; std::getline(trace, line);) {
      std::smatch match;
      if (std::regex_search(line, match, renamed))
        renames.push_back(match[1]);
      else if (std::regex_search(line, copied) && !renames.empty())
        ++copiesAfterARename;
    }
    EXPECT_EQ(copiesAfterARename, 0u);
    const auto firstLibrary = std::ranges::find(renames, "lib");
    ASSERT_NE(firstLibrary, renames.end());
    EXPECT_TRUE(std::all_of(firstLibrary, renames.end(), [](const std::string& folder) { return folder == "lib"; }))
        << text::join(renames, " ");

    // What the release before had and this one lacks is gone: it would start with this release's libraries. Its other
    // names go with it, rather than lead nowhere.
    for (const char* dropped : {"bin/qmdropped", "lib/libqmdropped.so.0", "bin/qmdropped-alias", "lib/libqmdropped.so"})
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home / dropped))) << dropped;
    std::set<std::filesystem::path> releases;
    for (const auto& [file, release] : releasesInUse(home)) {
      EXPECT_FALSE(release.empty()) << file << " is no link";
      releases.insert(release);
    }
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases.begin()->parent_path(), std::filesystem::weakly_canonical(home / "releases"));
    EXPECT_EQ(readFile(*releases.begin() / "lib/libqmtiming.so.0"), readFile(stagedPath("lib/libqmtiming.so.0")));
  }
}

// A program that install starts has none of the descriptors by which it holds the job folders.
TEST(Install, NothingThatItStartsInheritsTheHoldOnTheFolders) {
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  std::filesystem::create_directories(home / "var/jobs/1");
  const Command install = installFromLinkedStage(root / "stage");
  const auto upgrade = root / "stage/sbin/repoupgrade";
  std::filesystem::remove(upgrade);
  writeFile(upgrade,
            text::cat("#!/bin/sh\nls -l /proc/$$/fd >\"$QMROOT/descriptors\"\nexec ",
                      stagedPath("sbin/repoupgrade").native(), " \"$@\"\n"),
            0755);
  const auto installed = capture(boundedInstall(install));
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_THAT(readFile(root / "descriptors"), testing::Not(testing::HasSubstr("var/jobs")));
}

// However QMROOT and QMSTAGE are spelled, they name one installation and one stage, also in a folder whose name a
// pattern would read otherwise: the release in use stays while the next one is copied, so every program starts all
// the while, and etc/ stays the administrator's. The links lead into the installation wherever it is moved.
TEST(Install, AnySpellingOfItsPathsNamesTheSameInstallation) {
  const TemporaryDirectory temporary;
  const auto folder = temporary / "co[1] a*?";
  const auto root = folder / "root", home = root / "opt/Dizedared";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink("root", folder / "link");
  Command install = installFromLinkedStage(folder / "stage");
  install.environment["QMSTAGE"] += "/";
  install.environment["QMROOT"] = root;
  install.directory = folder;
  install.newSession = true;
  ASSERT_EQ(capture(boundedInstall(install)).status, 0);
  writeFile(home / "etc/conf", readFile(home / "etc/conf") + "mine 1\n");
  // Each run's release is new, and the installation's programs and libraries lead into it once the run has ended.
  std::set<std::filesystem::path> releases = {releasesInUse(home).at("bin/qmsh")};
  // Each copy waits for a writer.
  const auto held = folder / "stage/share/held";
  run({.arguments = {"mkfifo", held}});

  for (const std::string& spelling : {root.native() + "/", root.native() + "//", (folder / "link").native(),
                                      std::string("root"), std::string("./link/")}) {
    SCOPED_TRACE(spelling);
    install.environment["QMROOT"] = spelling;
    OwnSession installer(install);
    const bool copying = installer.reaches([&] { return waitsToOpen(held); }, std::chrono::seconds(120));
    EXPECT_TRUE(copying);
    // Both start, and build-job refuses the option.
    for (const auto& [program, status] : {std::pair{"bin/cpiopack", 0}, std::pair{"sbin/build-job", 1}}) {
      if (std::filesystem::exists(home / program))
        EXPECT_EQ(capture({.arguments = {home / program, "--help"}}).status, status) << program;
      else
        ADD_FAILURE() << program << " is missing";
    }
    if (copying)
      FileDescriptor(::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    else
      ::kill(-installer.pid(), SIGKILL);
    EXPECT_EQ(installer.wait(), 0);
    const auto inUse = releasesInUse(home);
    EXPECT_TRUE(releases.insert(inUse.at("bin/qmsh")).second) << "no release of its own reached " << home;
    for (const auto& [file, release] : inUse) EXPECT_EQ(release, inUse.at("bin/qmsh")) << file;
    EXPECT_THAT(readFile(home / "etc/conf"), testing::EndsWith("\nmine 1\n"));
    EXPECT_LE(
        std::distance(std::filesystem::directory_iterator(home / "releases"), std::filesystem::directory_iterator()),
        2);
  }

  std::filesystem::rename(root, folder / "moved");
  EXPECT_EQ(capture({.arguments = {folder / "moved/opt/Dizedared/bin/cpiopack", "--help"}}).status, 0);
}

// A root that resolves to / names the real installation, for install as for the programs: it is made with its
// accounts, as without a root. The machine's root is lent to it as an overlay in a mount namespace, so that nothing of
// the installation or the accounts reaches the machine. The folder that the overlay is mounted on is the test's, since
// the mounts go with the namespace but a folder made inside it stays.
TEST(Install, ARootOfSlashIsTheRealInstallationWithItsAccounts) {
  if (!requireRoot("making the real installation")) return;
  const char* overlaid = R"(set -e
lent=$0
mount -t tmpfs none "$lent"
mkdir "$lent/upper" "$lent/work" "$lent/root"
mount -t overlay none -o "lowerdir=/,upperdir=$lent/upper,workdir=$lent/work" "$lent/root" || exit 77
for folder in /proc /dev "$1" "$2"; do mount --rbind "$folder" "$lent/root$folder"; done
shift 2
exec chroot "$lent/root" sh -c '"$@" && getent passwd qmadmin quillmor | cut -d: -f1' sh "$@")";
  const TemporaryDirectory lent;
  Command install = boundedInstall();
  install.arguments.insert(install.arguments.begin(),
                           {"unshare", "--mount", "--propagation", "private", "bash", "-c", overlaid,
                            lent.path().native(), sourcePath(""), install.environment.at("QMSTAGE")});
  for (const char* spelling : {"/", "/opt/.."}) {
    SCOPED_TRACE(spelling);
    install.environment["QMROOT"] = spelling;
    const auto installed = capture(install);
    if (installed.status == 77)
      GTEST_SKIP() << "no overlay of the machine's root can be mounted here: " << installed.errors;
    EXPECT_EQ(installed.status, 0) << installed.errors;
    EXPECT_EQ(installed.output, "Installed in /opt/Dizedared.\nqmadmin\nquillmor\n") << installed.errors;
  }
}

// Install and the programs resolve a spelling alike, also a link after a folder that is missing: the daemons of the
// installation, given the spelling that install was given, make the queue of its one true path.
TEST(Install, ItsProgramsResolveTheSpellingThatItWasGivenAsItDoes) {
  const TemporaryDirectory temporary;
  const auto folder = std::filesystem::canonical(temporary.path());
  std::filesystem::create_directories(folder / "real");
  std::filesystem::create_directories(folder / "sp");
  std::filesystem::create_directory_symlink("../real", folder / "sp/l2");
  const std::string spelling = "sp/missing/../l2";
  Command install = projectScript({"install"});
  install.environment["QMROOT"] = spelling;
  install.directory = folder;
  const auto installed = capture(boundedInstall(install));
  ASSERT_EQ(installed.status, 0) << installed.errors;
  const auto home = folder / "real/opt/Dizedared";
  EXPECT_TRUE(std::filesystem::exists(home / "var/Repository.db"));
  EXPECT_FALSE(std::filesystem::exists(folder / "sp/missing"));

  const key_t key = [&] {
    const ScopedVariable root("QMROOT", folder / "real");
    return paths::jobQueueKey();
  }();
  ChildProcess jobs(
      {.arguments = {home / "sbin/qmjobd", "-d"}, .environment = {{"QMROOT", spelling}}, .directory = folder});
  EXPECT_TRUE(eventually([&] { return ::msgget(key, 0) >= 0 || !jobs.running(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(jobs.running());
  jobs.stop(SIGTERM);
  ::msgctl(::msgget(key, 0), IPC_RMID, nullptr);
}

// A folder whose name ends in a newline is lost by every `$(…)` that prints its path, so the scripts refuse it before
// they make anything, rather than work on the folder without it.
TEST(Install, ARootOrAStageThatEndsInANewlineIsRefusedBeforeAnythingIsMade) {
  const TemporaryDirectory temporary;
  const auto folder = std::filesystem::canonical(temporary.path());
  std::filesystem::create_directory(folder / "named\n");
  // What lies in the folder, and in the one of that name.
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(folder / "named\n")) names.insert(entry.path());
    return names;
  };
  const auto before = listing();
  Command byRoot = projectScript({"install"});
  byRoot.environment["QMROOT"] = "named\n";
  Command byStage = projectScript({"install"});
  byStage.environment["QMROOT"] = "fresh";
  byStage.environment["QMSTAGE"] += "\n";
  for (auto [refusing, command] :
       {std::pair{"install, by its root", byRoot}, std::pair{"install, by its stage", byStage},
        std::pair{"sandbox", projectScript({"sandbox", "named\n", "true"})}}) {
    SCOPED_TRACE(refusing);
    command.directory = folder;
    const auto refused = capture(command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.errors, testing::HasSubstr("ends in a newline, which is dropped wherever a command prints"));
    EXPECT_EQ(listing(), before);
  }
  // A sandbox's folder is on PATH and is a home in its file of accounts, where a colon or a newline splits it.
  for (const char* name : {"co:lon", "new\nline"}) {
    SCOPED_TRACE(name);
    Command sandbox = projectScript({"sandbox", name, "true"});
    sandbox.directory = folder;
    const auto refused = capture(sandbox);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.errors, testing::HasSubstr("holds a colon or a newline, which PATH and a home"));
    EXPECT_EQ(listing(), before);
  }
}

// A root whose links lead round names no installation. Every kind of program says so and ends before it opens anything:
// a daemon, which moves to /tmp, would otherwise take the relative spelling there, in another folder.
TEST(Programs, ARootThatCannotBeResolvedIsRefusedWithTheReason) {
  const TemporaryDirectory temporary;
  const auto folder = std::filesystem::canonical(temporary.path());
  std::filesystem::create_symlink("loop2", folder / "loop1");
  std::filesystem::create_symlink("loop1", folder / "loop2");
  for (std::vector<std::string> arguments : std::initializer_list<std::vector<std::string>>{
           {"qmconf", "--normal", "qmrepod.port"},
           {"treeload"},
           {"jobfill"},
           {"repoupgrade"},
           {"qmjobd", "-d"},
           {"qmrepod", "-d"},
       }) {
    SCOPED_TRACE(arguments.front());
    arguments.front() = programPath(arguments.front());
    const auto ended = capture({.arguments = arguments, .environment = {{"QMROOT", "loop1/.."}}, .directory = folder});
    EXPECT_EQ(ended.status, 1);
    EXPECT_THAT(ended.errors,
                testing::HasSubstr("QMROOT loop1/.. cannot be resolved: Too many levels of symbolic links"));
  }
}

/// Every staged file is in the installation as the stage has it, and all of one release, with nothing left of a copy;
/// the installation has folders of its own beside them.
void expectAllOfTheStage(const std::filesystem::path& home) {
  EXPECT_EQ(capture({.arguments = {"find", home, "-name", ".install-*"}}).output, "");
  for (const char* folder : {"bin", "sbin", "lib", "libexec", "share"}) {
    std::istringstream compared(capture({.arguments = {"diff", "-rq", stagedPath(folder), home / folder}}).output);
    for (std::string line; std::getline(compared, line);)
      EXPECT_TRUE(line.starts_with(text::cat("Only in ", (home / folder).native()))) << line;
  }
  const auto releases = releasesInUse(home);
  for (const auto& [file, release] : releases) EXPECT_EQ(release, releases.at("bin/qmsh")) << file;
}

/// What install says the links show, as its last line ends: "the programs and libraries of HOME are all of the new
/// release ID", or, where they are of several kinds, which of each. The new release is the one that is not in `before`.
std::string whatTheLinksShow(const std::filesystem::path& home, const std::set<std::string>& before) {
  std::map<std::string, std::vector<std::string>> kinds;
  const auto releases = std::filesystem::weakly_canonical(home / "releases");
  for (const auto& [file, release] : releasesInUse(home)) {
    // A copy that the switch has not renamed whole yet is none of the programs, and a link that leads elsewhere, as to
    // a file beside it, is the administrator's.
    if (std::filesystem::is_directory(home / file) || (!release.empty() && release.parent_path() != releases)) continue;
    kinds[release.filename()].push_back(file);
  }
  std::string newRelease;
  for (const auto& [release, files] : kinds) {
    if (!release.empty() && !before.contains(release)) newRelease = release;
  }
  const auto kind = [&](const std::string& release) {
    if (release.empty()) return std::string("files of the layout before release folders");
    return text::cat(release == newRelease ? "of the new release " : "of release ", release);
  };
  const std::string whose = text::cat("the programs and libraries of ", std::filesystem::canonical(home).native());
  if (kinds.size() == 1) return text::cat(whose, " are all ", kind(kinds.begin()->first));
  std::vector<std::string> order, each;
  if (!newRelease.empty()) order.push_back(newRelease);
  for (const auto& [release, files] : kinds) {
    if (!release.empty() && release != newRelease) order.push_back(release);
  }
  if (kinds.contains("")) order.emplace_back();
  for (const auto& release : order) each.push_back(text::cat(kind(release), ", ", text::join(kinds.at(release), ", ")));
  return text::cat(whose, " are of ", kinds.size(), " kinds: ", text::join(each, "; "));
}

/// The names of the releases that the installation's programs and libraries lead into.
std::set<std::string> releaseNames(const std::filesystem::path& home) {
  std::set<std::string> names;
  for (const auto& [file, release] : releasesInUse(home)) {
    if (!std::filesystem::is_directory(home / file)) names.insert(release.filename());
  }
  return names;
}

/// What a program under strace said, without what strace says of its own: a tracee killed under it can leave strace a
/// line ("strace: ptrace(PTRACE_LISTEN,pid:...): Input/output error") after the program's last.
std::string withoutTheTracersLines(const std::string& said) {
  std::string kept;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("strace: ")) kept += line + '\n';
  }
  return kept;
}

std::string lastLineOf(const std::string& said) {
  const auto end = said.ends_with('\n') ? said.size() - 1 : said.size();
  return said.substr(said.rfind('\n', end - 1) + 1, end - said.rfind('\n', end - 1) - 1);
}

/// The renames of an install's switch, in order, by the folder that each renames into, relative to the installation.
std::vector<std::string> renamesOfTheSwitch() {
  const Installed installation;
  const auto trace = installation.root / "trace";
  Command traced = projectScript({"install"});
  traced.arguments.insert(traced.arguments.begin(), {"strace", "-f", "-qq", "-o", trace, "-e", "trace=rename"});
  // LeakSanitizer cannot look at a process that is traced.
  traced.environment["ASAN_OPTIONS"] += ":detect_leaks=0";
  run(traced);
  std::vector<std::string> folders;
  std::istringstream lines(readFile(trace));
  const std::regex renamed(R"(rename\("[^"]*", "([^"]*)/[^/"]*"\) = 0)");
  const std::string home = std::filesystem::canonical(installation.home).native() + '/';
  for (std::string line; std::getline(lines, line);) {
    if (std::smatch match; std::regex_search(line, match, renamed))
      folders.push_back(match[1].str().substr(home.size()));
  }
  return folders;
}

/// Who is sent the signal at a rename of the switch, and which; at how many renames, spread over the switch, where not
/// at each that the test chooses.
struct SwitchStop {
  enum Whom { Holdbuilds, Install, Both } whom;
  int signal;
  std::size_t renames = 0;
};

class StoppedSwitch : public testing::TestWithParam<SwitchStop> {};

// Only holdbuilds renames, so wherever the switch stops, nothing more changes, and install's last line says what the
// links show: killed at the first, a middle and the last rename into each folder, by SIGKILL or SIGTERM, holdbuilds or
// install, and at ten renames by SIGQUIT, as Ctrl-\ sends it to both. An interrupt waits for the switch's end; where
// install is killed, the hold ends with it, and so does the switch. The next install finishes the work. Each round of
// stops is looked at again 3 s after its last one.
TEST_P(StoppedSwitch, ItsLastLineSaysWhatTheLinksShowAndNothingChangesAfter) {
  const auto [whom, signal, spread] = GetParam();
  const bool killsInstall = whom != SwitchStop::Holdbuilds;
  const auto renames = renamesOfTheSwitch();
  ASSERT_GT(renames.size(), 20u);
  std::vector<std::size_t> moments;
  for (std::size_t first = 0; first < renames.size();) {
    std::size_t last = first;
    while (last + 1 < renames.size() && renames[last + 1] == renames[first]) ++last;
    for (const std::size_t moment : {first, (first + last) / 2, last}) {
      if (moments.empty() || moments.back() != moment) moments.push_back(moment);
    }
    first = last + 1;
  }
  if (spread != 0) {
    moments.clear();
    for (std::size_t at = 0; at < spread; ++at) moments.push_back(at * (renames.size() - 1) / (spread - 1));
  }
  struct Stopped {
    std::unique_ptr<Installed> installation;
    std::string name;
    std::string said;
    std::map<std::string, std::filesystem::path> links;
  };
  constexpr std::size_t kRound = 6;
  std::size_t mixed = 0;
  for (std::size_t begin = 0; begin < moments.size(); begin += kRound) {
    std::vector<Stopped> round;
    for (std::size_t at = begin; at < std::min(begin + kRound, moments.size()); ++at) {
      const std::size_t moment = moments[at];
      Stopped stopped{.installation = std::make_unique<Installed>(),
                      .name = text::cat("rename ", moment + 1, " (into ", renames[moment], ")"),
                      .said = "",
                      .links = {}};
      SCOPED_TRACE(stopped.name);
      const auto& [root, home] = std::tie(stopped.installation->root, stopped.installation->home);
      const auto before = releaseNames(home);
      const auto trace = root / "trace";
      Command install = stoppingInstall(
          {"-e", "trace=rename", "-e", text::cat("inject=rename:signal=SIGSTOP:when=", moment + 1)}, trace);
      const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
      install.errors = errors.get();
      OwnSession session(install);
      std::optional<pid_t> holder;
      ASSERT_TRUE(holder = stopOf(session, trace)) << readFile(root / "errors");
      const pid_t killed = killsInstall ? parentOf(*holder) : *holder;
      ::kill(killed, signal);
      if (whom == SwitchStop::Both) ::kill(*holder, signal);
      // What holdbuilds does once it goes on is what it does once install has ended.
      if (killsInstall && signal == SIGKILL) {
        EXPECT_TRUE(eventually([&] { return hasEnded(killed); }));
      }
      const int status = continueStopped(session);
      EXPECT_NE(status, 0);
      stopped.said = withoutTheTracersLines(readFile(root / "errors"));
      EXPECT_THAT(stopped.said, testing::Not(testing::HasSubstr("Installed")));
      EXPECT_THAT(lastLineOf(stopped.said), testing::HasSubstr(whatTheLinksShow(home, before) + ";"));
      if (signal != SIGKILL) {
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(releaseNames(home).size(), 1u) << "the switch did not go on to its end";
      }
      // Nothing holds the installation once install has ended.
      EXPECT_TRUE(eventually([&] { return holdersOf(home).empty(); })) << text::join(holdersOf(home), " ");
      stopped.links = releasesInUse(home);
      // Where install is killed, the switch stops before its next rename: the links of the new release are those
      // that the renames up to this one placed.
      if (killsInstall && signal == SIGKILL) {
        const auto placed = std::count_if(renames.begin(), renames.begin() + moment + 1, [](const std::string& folder) {
          return folder == "bin" || folder == "sbin" || folder == "libexec" || folder == "lib";
        });
        EXPECT_EQ(std::ranges::count_if(stopped.links,
                                        [&](const auto& link) {
                                          return !std::filesystem::is_directory(home / link.first) &&
                                                 !before.contains(link.second.filename());
                                        }),
                  placed);
      }
      if (releaseNames(home).size() > 1) ++mixed;
      round.push_back(std::move(stopped));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (const Stopped& stopped : round) {
      EXPECT_EQ(releasesInUse(stopped.installation->home), stopped.links) << stopped.name << ": " << stopped.said;
    }
    // The next install finishes what a stop left.
    Command again = boundedInstall();
    again.environment["QMROOT"] = round.front().installation->root;
    EXPECT_EQ(capture(again).status, 0) << round.front().name;
    expectAllOfTheStage(round.front().installation->home);
    // Each puts back the root that was set before it.
    while (!round.empty()) round.pop_back();
  }
  std::cout << moments.size() << " renames of " << renames.size() << ": " << mixed
            << " stops left programs of two releases\n";
  // Killed among the programs and libraries, holdbuilds leaves some of each release, which the lines name.
  if (!killsInstall && signal == SIGKILL) {
    EXPECT_GT(mixed, 0u);
  }
}

std::string nameOfSwitchStop(const testing::TestParamInfo<SwitchStop>& stop) {
  constexpr const char* kWhom[] = {"Holdbuilds", "Install", "Both"};
  return text::cat(kWhom[stop.param.whom], stop.param.signal == SIGKILL   ? "Killed"
                                           : stop.param.signal == SIGTERM ? "Terminated"
                                                                          : "Quit");
}

INSTANTIATE_TEST_SUITE_P(Install, StoppedSwitch,
                         testing::Values(SwitchStop{SwitchStop::Holdbuilds, SIGKILL},
                                         SwitchStop{SwitchStop::Holdbuilds, SIGTERM},
                                         SwitchStop{SwitchStop::Install, SIGKILL},
                                         SwitchStop{SwitchStop::Install, SIGTERM},
                                         SwitchStop{SwitchStop::Both, SIGQUIT, 10}),
                         nameOfSwitchStop);

// Every step that fails stops install, in the words of what failed and with status 1, never "Installed": a copy, a
// link or a folder that the step makes, and a rename, a removal of an old file or of a copy's folder that holdbuilds
// makes. Install's last line, its own, tells what the links show then.
struct FailedStep {
  const char* name;
  /// A program of PATH that fails, as the command that it stands for, where its arguments match the pattern.
  const char* failing;
  const char* pattern;
  /// Or a system call of holdbuilds that fails.
  const char* call;
  std::string said;
  /// Or an old file that may not be removed, where the file system lets root make one.
  bool immutable = false;
};

void expectInstallStopsAt(const FailedStep& row) {
  SCOPED_TRACE(row.name);
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  // A file of the release before that this one lacks, which the switch removes.
  std::filesystem::create_symlink(std::filesystem::read_symlink(home / "bin/qmsh").parent_path() / "gone",
                                  home / "bin/gone");
  const auto oldTool = home / "bin/oldtool";
  if (row.immutable) {
    writeFile(oldTool, "");
    const auto made = capture({.arguments = {"chattr", "+i", oldTool}});
    if (made.status != 0) GTEST_SKIP() << "the temporary folder's file system has no immutable files: " << made.errors;
  }
  const auto before = releasesInUse(home);
  const auto releases = releaseNames(home);
  Command install = boundedInstall();
  if (row.call) {
    install =
        stoppingInstall({"-e", "trace=rename,unlink,rmdir", "-e", text::cat("inject=", row.call)}, root / "trace");
  } else if (row.failing) {
    const auto programs = root / "programs";
    std::filesystem::create_directory(programs);
    writeFile(programs / row.failing,
              text::cat("#!/bin/sh\ncase \"$*\" in ", row.pattern, ") echo '", row.failing,
                        ": refused' >&2; exit 1 ;; esac\nexec /usr/bin/", row.failing, " \"$@\"\n"),
              0755);
    install.environment["PATH"] = text::cat(programs.native(), ':', std::getenv("PATH"));
  }
  const auto installed = capture(install);
  if (row.immutable) run({.arguments = {"chattr", "-i", oldTool}});
  EXPECT_EQ(installed.status, 1);
  EXPECT_THAT(installed.output, testing::Not(testing::HasSubstr("Installed")));
  EXPECT_THAT(installed.errors, testing::HasSubstr(row.said));
  EXPECT_THAT(lastLineOf(installed.errors),
              testing::AllOf(testing::StartsWith("install: "),
                             testing::EndsWith(whatTheLinksShow(home, releases) + "; run install again")));
  if (row.failing) {
    // Nothing was renamed, and the copies are gone.
    EXPECT_EQ(releasesInUse(home), before);
    EXPECT_EQ(capture({.arguments = {"find", home, "-name", ".install-*"}}).output, "");
  }
}

TEST(Install, EveryStepThatFailsStopsItInItsOwnWords) {
  const FailedStep cases[] = {
      {"a copy", "cp", "*/.install-*", nullptr, "cp: refused"},
      {"a link", "ln", "*", nullptr, "ln: refused"},
      {"a folder", "mkdir", "*/.install-*", nullptr, "mkdir: refused"},
      {"a rename", nullptr, nullptr, "rename:error=EACCES:when=40", "Permission denied; the programs and libraries"},
      {"the removal of an old file", nullptr, nullptr, "unlink:error=EPERM",
       "Operation not permitted; the programs and libraries"},
      {"the removal of a copy's folder", nullptr, nullptr, "rmdir:error=EBUSY",
       "Device or resource busy; the programs"},
  };
  for (const FailedStep& row : cases) expectInstallStopsAt(row);
}

// The same for an old file that the kernel itself keeps from being removed, which only root can make.
TEST(Install, AnOldFileThatIsImmutableStopsItInItsOwnWords) {
  if (!requireRoot("an immutable file")) return;
  expectInstallStopsAt({"the removal of an old file that is immutable", nullptr, nullptr, nullptr,
                        "bin/oldtool: Operation not permitted; the programs and libraries", true});
}

// A program that the stage no longer has goes with the release that it led into, so that one release stays beside
// the one in use.
TEST(Install, KeepsNoReleaseThatNoProgramNeeds) {
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  const Command install = installFromLinkedStage(root / "stage");
  std::filesystem::remove(root / "stage/bin/cpiopack");
  // A link that leads out of the installation is the administrator's.
  std::filesystem::create_symlink("/bin/true", home / "bin/mine");
  for (int round = 0; round < 3; ++round) ASSERT_EQ(capture(boundedInstall(install)).status, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(home / "bin/cpiopack"));
  EXPECT_EQ(std::filesystem::read_symlink(home / "bin/mine"), "/bin/true");
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(home / "releases"), std::filesystem::directory_iterator()), 2);
}

/// The process of the install's step that runs now in the session, as the holder started it: the program of the steps,
/// followed by the step, which holdbuilds is given last.
std::optional<pid_t> stepIn(pid_t session) {
  constexpr std::string_view kSteps("/install_step\0", 14);
  for (const pid_t process : idsIn("/proc")) {
    const auto state = stateOf(process);
    if (!state || state->session != session) continue;
    try {
      const std::string arguments = readFile(text::cat("/proc/", process, "/cmdline"));
      const auto steps = arguments.find(kSteps);
      if (steps != std::string::npos && steps + kSteps.size() < arguments.size()) return process;
    } catch (const std::system_error&) {
    }
  }
  return std::nullopt;
}

// An install that is interrupted while it copies removes its copies, and leaves every file as it was, the releases
// before it among them, and no releases/ where there was none; so too where the step that copies is killed, once what
// it left has ended. Install's last line, its own, says what the links show.
TEST(Install, AnInterruptLeavesTheInstallationAsItWas) {
  struct Case {
    int signal;
    bool layoutBeforeReleases;
    /// Whether the signal goes to the step alone.
    bool toTheStep = false;
  };
  for (const auto [signal, layoutBeforeReleases, toTheStep] :
       {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGQUIT, false}, Case{SIGINT, true},
        Case{SIGKILL, true, true}}) {
    SCOPED_TRACE(text::cat(strsignal(signal), layoutBeforeReleases ? ", the layout before release folders" : "",
                           toTheStep ? ", to the step" : ""));
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    Command install = installFromLinkedStage(root / "stage");
    install.newSession = true;
    if (layoutBeforeReleases)
      makeLayoutBeforeReleases(home);
    else
      ASSERT_EQ(capture(boundedInstall(install)).status, 0) << "two releases";
    // Its copy waits for a writer.
    const auto held = root / "stage/share/held";
    run({.arguments = {"mkfifo", held}});
    const auto before = installedFiles(home);
    const auto releases = releaseNames(home);
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    install.errors = errors.get();

    OwnSession installer(install);
    EXPECT_TRUE(installer.reaches([&] { return waitsToOpen(held); }, std::chrono::seconds(120)));
    // Ctrl-C and Ctrl-\ reach the whole group; the others reach install alone, which goes on when the copy ends.
    const auto step = stepIn(installer.pid());
    ASSERT_TRUE(step);
    const bool toTheGroup = signal == SIGINT || signal == SIGQUIT;
    ::kill(toTheStep ? *step : toTheGroup ? -installer.pid() : installer.pid(), signal);
    if (!toTheGroup) FileDescriptor(::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(installer.wait(), toTheStep ? 1 : 128 + signal);
    EXPECT_EQ(capture({.arguments = {"find", home, "-name", ".install-*"}}).output, "");
    EXPECT_EQ(installedFiles(home), before);
    EXPECT_EQ(std::filesystem::exists(home / "releases"), !layoutBeforeReleases);
    const std::string said = readFile(root / "errors");
    EXPECT_THAT(said, testing::Not(testing::HasSubstr("cp: ")));
    EXPECT_EQ(lastLineOf(said), text::cat("install: ",
                                          toTheStep ? "install_step prepare was killed by SIGKILL"
                                                    : text::cat("interrupted by SIG", sigabbrev_np(signal)),
                                          "; only folders and accounts have been added; ",
                                          whatTheLinksShow(home, releases), "; run install again"));
  }
}

// An install that is interrupted while it makes a new repository, or brings one up, once the programs are new, says
// what it leaves. Ctrl-C reaches repoupgrade too, so that install is to be run again, and a new repository leaves
// nothing of itself, nor does one that was killed leave anything to the next. A signal that reaches install alone lets
// repoupgrade finish, and then the installation is whole: SIGUSR1 or a real-time one as much as SIGTERM, named as
// kill -l names it.
TEST(Install, AnInterruptWhileItMakesOrBringsUpTheRepositorySaysWhatItLeaves) {
  struct Case {
    bool made;
    bool ctrlC;
    int signal;
    std::string_view name;
  };
  const Case cases[] = {{true, true, SIGINT, "SIGINT"},
                        {false, true, SIGINT, "SIGINT"},
                        {true, false, SIGTERM, "SIGTERM"},
                        {false, false, SIGTERM, "SIGTERM"},
                        {false, false, SIGUSR1, "SIGUSR1"},
                        {true, false, SIGRTMIN + 3, "SIGRTMIN+3"},
                        {false, false, SIGRTMAX - 2, "SIGRTMAX-2"}};
  for (const auto& [made, ctrlC, signal, name] : cases) {
    SCOPED_TRACE(text::cat(made ? "a new repository, " : "one to bring up, ", name, ctrlC ? " to all" : " to install"));
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    const auto repository = home / "var/Repository.db";
    const auto scratches = [&] {
      return capture({.arguments = {"find", home / "var", "-maxdepth", "1", "-name", "new.*", "-printf", "%f\n"}})
          .output;
    };
    const auto version = [&] {
      return capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}});
    };
    if (made) {
      std::filesystem::remove(repository);
      std::filesystem::create_directories(home / "var/new.killed/opt/Dizedared/var");
    } else {
      run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});
    }
    // It stops as it starts repoupgrade, by the path that the script names.
    const auto upgrade = std::filesystem::canonical(home) / "sbin/repoupgrade";
    const auto trace = root / "trace";
    Command install =
        stoppingInstall({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P", upgrade.native()}, trace);
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    install.errors = errors.get();
    OwnSession installer(install);
    std::optional<pid_t> held;
    ASSERT_TRUE(held = stopOf(installer, trace)) << readFile(root / "errors");
    // The new release's, which its link leads into once the programs are new.
    EXPECT_EQ(std::filesystem::read_symlink(text::cat("/proc/", *held, "/exe")), std::filesystem::canonical(upgrade));
    // A new repository is made below a root of its own, the scratch folder, and the one that a killed install left
    // is gone by then.
    const auto upgraded = std::filesystem::path(variableOf(*held, "QMROOT").value_or(""));
    if (made) {
      EXPECT_EQ(upgraded.parent_path(), std::filesystem::canonical(home / "var"));
      EXPECT_EQ(scratches(), upgraded.filename().native() + "\n");
    } else {
      EXPECT_EQ(upgraded, std::filesystem::canonical(root));
    }
    // The script is the process that strace started.
    pid_t script = *held;
    while (parentOf(script) != installer.pid()) script = parentOf(script);
    ::kill(ctrlC ? -installer.pid() : script, signal);
    const int status = continueStopped(installer);
    const std::string said = readFile(root / "errors");
    const std::string links = whatTheLinksShow(home, {});
    if (ctrlC) {
      EXPECT_EQ(status, 130);
      EXPECT_THAT(said,
                  testing::EndsWith(text::cat("\ninstall: interrupted by SIGINT; the repository is not brought up "
                                              "to the new programs yet; ",
                                              links, "; run install again\n")));
      EXPECT_EQ(std::filesystem::exists(repository), !made);
      if (!made) {
        EXPECT_EQ(version().output, "5510\n");
      }
    } else {
      EXPECT_EQ(status, 128 + signal);
      EXPECT_THAT(said, testing::EndsWith(text::cat("\ninstall: interrupted by ", name,
                                                    " once the repository was brought up to the new programs; the "
                                                    "installation is complete: ",
                                                    links, "\n")));
      EXPECT_THAT(said, testing::Not(testing::HasSubstr("run install again")));
      EXPECT_EQ(version().output, text::cat(Repo::kReleaseVersion, "\n"));
    }
    EXPECT_EQ(scratches(), "");
    EXPECT_EQ(capture(boundedInstall()).status, 0);
    EXPECT_EQ(version().output, text::cat(Repo::kReleaseVersion, "\n"));
  }
}

// A repository that cannot be brought up ends install with a line of its own, after repoupgrade's, which names no
// version as applied that it could not record.
TEST(Install, AFailedUpgradeOfTheRepositorySaysWhatItLeft) {
  const Installed installation;
  const auto repository = installation.home / "var/Repository.db";
  run({.arguments = {"sqlite3", repository,
                     "UPDATE versions SET version = 5510; "
                     "CREATE TRIGGER refused BEFORE UPDATE ON versions BEGIN SELECT RAISE(ABORT, 'refused'); END"}});
  const auto installed = capture(boundedInstall());
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(installed.output, "Updating database definition and contents ...\n");
  const auto upgrade = std::filesystem::canonical(installation.home).native() + "/sbin/repoupgrade";
  EXPECT_EQ(installed.errors,
            text::cat(upgrade,
                      ": Failed to update repo version!\ninstall: the repository could not be brought "
                      "up; the repository is not brought up to the new programs yet; ",
                      whatTheLinksShow(installation.home, {}), "; run install again\n"));
}

// repoupgrade runs on where install alone is killed while it brings the repository up, and the builds and a second
// install wait until it has ended: else a build would start beside a repository that is being changed. The holder's
// last line, the one line of install's, says what it left.
TEST(Install, TheUpgradeOfTheRepositoryHoldsTheBuildsWhereInstallIsKilled) {
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  std::filesystem::create_directories(home / "var/jobs/1");
  run({.arguments = {"sqlite3", home / "var/Repository.db", "UPDATE versions SET version = 5510"}});
  const auto trace = root / "trace";
  const auto upgrade = std::filesystem::canonical(home) / "sbin/repoupgrade";
  Command install =
      stoppingInstall({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P", upgrade.native()}, trace);
  const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
  install.errors = errors.get();
  OwnSession installer(install);
  std::optional<pid_t> held;
  ASSERT_TRUE(held = stopOf(installer, trace));
  pid_t script = *held;
  while (parentOf(script) != installer.pid()) script = parentOf(script);
  ::kill(script, SIGKILL);
  EXPECT_FALSE(eventually([&] { return holdersOf(home).empty(); }, std::chrono::seconds(2)));
  EXPECT_FALSE(BuildLock::takeIfFree(1)) << "a build could start while the repository was brought up";
  continueStopped(installer);
  EXPECT_TRUE(eventually([&] { return holdersOf(home).empty(); })) << text::join(holdersOf(home), " ");
  EXPECT_EQ(capture({.arguments = {"sqlite3", home / "var/Repository.db", "SELECT version FROM versions"}}).output,
            text::cat(Repo::kReleaseVersion, "\n"));
  const std::string said = readFile(root / "errors");
  EXPECT_THAT(said, testing::EndsWith(text::cat("\ninstall: install has ended, and the hold with it; the repository is "
                                                "brought up to the new programs; ",
                                                whatTheLinksShow(home, {}), "; run install again\n")));
  std::istringstream lines(said);
  int ours = 0;
  for (std::string line; std::getline(lines, line);) ours += line.starts_with("install: ") ? 1 : 0;
  EXPECT_EQ(ours, 1) << said;
}

/// What the process's descriptors but its standard streams lead to, as /proc shows them: a file's path, or "pipe:[N]".
std::set<std::string> filesOpenIn(pid_t process) {
  std::set<std::string> files;
  std::error_code gone;
  for (auto fd = std::filesystem::directory_iterator(text::cat("/proc/", process, "/fd"), gone);
       !gone && fd != std::filesystem::directory_iterator(); fd.increment(gone)) {
    if (text::toNumber<int>(fd->path().filename().native()).value_or(0) <= STDERR_FILENO) continue;
    const auto file = std::filesystem::read_symlink(fd->path(), gone);
    if (!gone) files.insert(file);
  }
  return files;
}

// The look at the repository changes nothing and may outwait install, also the one once the programs are new, before
// the repository is brought up to them: install killed while that look waits lets the builds go at once.
TEST(Install, AKilledInstallHoldsNothingWhileItsLookAtTheRepositoryWaits) {
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  std::filesystem::create_directories(home / "var/jobs/1");
  const auto repository = home / "var/Repository.db";
  // Each sqlite3 stops as it starts: the first is the look before anything changes, and the second the look once the
  // programs are new, which finds the repository held and then waits for it in the third.
  const auto trace = root / "trace";
  OwnSession installer(stoppingInstall({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P",
                                        std::filesystem::canonical("/usr/bin/sqlite3").native()},
                                       trace));
  std::optional<HeldDatabase> held;
  std::optional<pid_t> look;
  for (int started = 0; started < 3; ++started) {
    ASSERT_TRUE(look = stopOf(installer, trace, started));
    if (started == 1) held.emplace(repository);
    ::kill(*look, SIGCONT);
  }
  ASSERT_TRUE(installer.reaches([&] { return waitsOver(repository); }, kTracedInstall));
  pid_t script = *look;
  while (parentOf(script) != installer.pid()) script = parentOf(script);
  const auto scripts = filesOpenIn(script);
  ::kill(script, SIGKILL);
  EXPECT_TRUE(eventually([&] { return holdersOf(home).empty(); }, std::chrono::seconds(10)))
      << text::join(holdersOf(home), " ");
  // Nor does the look keep any other of install's descriptors open, such as a pipe, past install's end, but those that
  // install got from the test.
  std::vector<std::string> kept;
  std::ranges::set_intersection(filesOpenIn(*look), scripts, std::back_inserter(kept));
  std::erase_if(kept, [ours = filesOpenIn(::getpid())](const std::string& file) { return ours.contains(file); });
  EXPECT_THAT(kept, testing::IsEmpty());
  held.reset();
  installer.end();
}

// Each folder takes a descriptor, and more folders than one process may open are held all the same, by helpers. One
// that may not be opened stops install, named, before it has changed anything, also where a helper holds others then,
// and so does a helper that the kernel refuses holdbuilds' end, which it would outlive.
TEST(Install, HoldsEveryFolderOrSaysWhyBeforeItChangesAnything) {
  struct Case {
    const char* name;
    int folders;
    /// The mode-000 folder, if there is one.
    std::optional<int> shut;
    std::optional<int> openFiles;
    /// What it says where it stops; it goes on where this is empty.
    std::string said;
    /// Whether it runs where a filter of system calls refuses PR_SET_PDEATHSIG.
    bool refusedParentDeath = false;
  };
  const Case cases[] = {
      {"more folders than open files", 400, {}, 300, ""},
      {"a folder that may not be opened", 6, 6, {}, "var/jobs/6: Permission denied; nothing has been changed"},
      {"one that may not be opened past those that a helper holds", 400, 400, 300,
       "var/jobs/400: Permission denied; nothing has been changed"},
      {"a limit that leaves no room", 1, {}, 40, "leaves no room to hold the job folders"},
      {"a helper refused holdbuilds' end",
       400,
       {},
       300,
       "install: holdbuilds cannot end with install, which the kernel refuses it (prctl(PR_SET_PDEATHSIG): Operation "
       "not permitted); nothing has been changed",
       true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Installed installation;
    const auto& home = installation.home;
    for (int job = 1; job <= row.folders; ++job)
      std::filesystem::create_directories(home / "var/jobs" / std::to_string(job));
    if (row.shut)
      std::filesystem::permissions(home / "var/jobs" / std::to_string(*row.shut), std::filesystem::perms::none);
    // A change shows in the inodes of what is put in place.
    const auto before = installedFiles(home);
    Command install = projectScript({"install"});
    if (row.refusedParentDeath)
      install.arguments.insert(install.arguments.begin(), buildPath("tests/support/refused-parent-death"));
    const auto installed = capture(boundedInstall(limited(std::move(install), row.openFiles)));
    if (row.said.empty()) {
      EXPECT_EQ(installed.status, 0) << installed.errors;
      EXPECT_EQ(readFile(home / "bin/qmsh"), readFile(stagedPath("bin/qmsh")));
    } else {
      EXPECT_EQ(installed.status, 1) << installed.errors;
      EXPECT_THAT(installed.errors, testing::HasSubstr(row.said));
      EXPECT_EQ(installedFiles(home), before);
    }
    if (row.shut)
      std::filesystem::permissions(home / "var/jobs" / std::to_string(*row.shut), std::filesystem::perms::owner_all);
  }
}

/// The processes of an install: install itself, which is holdbuilds once the script has checked what it is given, the
/// holder that it starts, and the helpers that the holder starts in turn: nothing while there is no holder. Each is
/// known by the process that started it and the program that it runs.
struct HoldingProcesses {
  pid_t install = 0;
  pid_t holdbuilds = 0;
  std::vector<pid_t> helpers;
};

/// Those of the install that is `started`, or that `started` started, as strace starts it.
std::optional<HoldingProcesses> holdingProcessesOf(pid_t started) {
  const auto program = std::filesystem::canonical(stagedPath("sbin/holdbuilds"));
  std::map<pid_t, pid_t> parents;
  std::set<pid_t> holding;
  for (const pid_t pid : idsIn("/proc")) {
    const auto state = stateOf(pid);
    if (!state) continue;
    parents[pid] = state->parent;
    std::error_code gone;
    if (std::filesystem::read_symlink(text::cat("/proc/", pid, "/exe"), gone) == program) holding.insert(pid);
  }
  const auto childrenOf = [&](pid_t parent) {
    std::vector<pid_t> children;
    for (const pid_t pid : holding) {
      if (parents[pid] == parent) children.push_back(pid);
    }
    return children;
  };
  const pid_t install = holding.contains(started) ? started : childrenOf(started).empty() ? 0 : childrenOf(started)[0];
  if (install == 0 || childrenOf(install).empty()) return std::nullopt;
  const pid_t holder = childrenOf(install).front();
  return HoldingProcesses{.install = install, .holdbuilds = holder, .helpers = childrenOf(holder)};
}

// The hold ends with install, however either ends and wherever each waits meanwhile: nothing holds the installation
// or a folder a moment later. Where the hold ends first, install stops, saying why and what the links show. With 400
// folders and 300 open files, a helper holds jobs 1 to 236 and holdbuilds the rest.
TEST(Install, TheHoldEndsWithInstallAndInstallStopsWhereTheHoldEndsFirst) {
  const std::string killed =
      "install: holdbuilds, which held the builds and switched to the new release, was killed "
      "by SIGKILL; the programs and libraries of ";
  enum class Waits { ForAnotherInstall, ForABuildInHoldbuilds, ForABuildInTheHelper, ForTheRepository };
  enum class Killed { Install, Holdbuilds, TheHelper };
  struct Case {
    const char* name;
    Waits waits;
    Killed killed;
    /// What install says, for a hold that ends first.
    std::string said;
  };
  const Case cases[] = {
      {"install, waiting for another", Waits::ForAnotherInstall, Killed::Install, ""},
      {"install, waiting for a build", Waits::ForABuildInHoldbuilds, Killed::Install, ""},
      {"install, while the helper waits for a build", Waits::ForABuildInTheHelper, Killed::Install, ""},
      {"install, once all is held", Waits::ForTheRepository, Killed::Install, ""},
      {"holdbuilds, waiting for a build", Waits::ForABuildInHoldbuilds, Killed::Holdbuilds, killed},
      {"holdbuilds, while the helper waits for a build", Waits::ForABuildInTheHelper, Killed::Holdbuilds, killed},
      {"the helper, waiting for a build", Waits::ForABuildInTheHelper, Killed::TheHelper,
       "install: the process that was to hold the folders of jobs 1 to 236 was killed by SIGKILL; nothing has been "
       "changed"},
      {"holdbuilds, once all is held", Waits::ForTheRepository, Killed::Holdbuilds, killed},
      {"the helper, once all is held", Waits::ForTheRepository, Killed::TheHelper,
       "install: the process that held the folders of jobs 1 to 236 was killed by SIGKILL, so that builds of those "
       "jobs may start; only folders and accounts have been added; the programs and libraries of "},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    for (int job = 1; job <= 400; ++job) std::filesystem::create_directories(home / "var/jobs" / std::to_string(job));
    const auto before = installedFiles(home);

    std::optional<LockFile> otherInstall;
    std::optional<BuildLock> build;
    std::optional<HeldDatabase> repository;
    std::filesystem::path waitedFor = home / "var/Repository.db";
    switch (row.waits) {
      case Waits::ForAnotherInstall:
        otherInstall.emplace(waitedFor = home / "var/install.gate", 0600);
        otherInstall->take();
        break;
      case Waits::ForABuildInHoldbuilds:
        build.emplace(BuildLock::take(400));
        waitedFor = home / "var/jobs/400";
        break;
      case Waits::ForABuildInTheHelper:
        build.emplace(BuildLock::take(5));
        waitedFor = home / "var/jobs/5";
        break;
      case Waits::ForTheRepository: repository.emplace(waitedFor); break;
    }
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    Command command = limited(projectScript({"install"}), 300);
    command.errors = errors.get();
    OwnSession install(command);
    ASSERT_TRUE(install.reaches(
        [&] { return row.waits == Waits::ForTheRepository ? waitsOver(waitedFor) : lockIsWaitedFor(waitedFor); },
        std::chrono::seconds(120)))
        << readFile(root / "errors");
    const auto holding = holdingProcessesOf(install.pid());
    ASSERT_TRUE(holding);
    ASSERT_EQ(holding->helpers.size(), row.waits == Waits::ForAnotherInstall ? 0u : 1u);
    ::kill(row.killed == Killed::Install      ? install.pid()
           : row.killed == Killed::Holdbuilds ? holding->holdbuilds
                                              : holding->helpers.front(),
           SIGKILL);
    // The folders go with the process that held them, and the installation with install: until then, a build that
    // has no folder yet waits too.
    const Holding gone = row.killed == Killed::Install ? Holding::TheInstallation : Holding::Folders;
    EXPECT_TRUE(eventually([&] { return holdersOf(home, gone).empty(); })) << text::join(holdersOf(home, gone), " ");
    if (row.killed != Killed::Install) {
      repository.reset();
      if (eventually([&] { return install.hasEnded(); }, std::chrono::seconds(120)))
        EXPECT_EQ(install.wait(), 1);
      else
        ADD_FAILURE() << "install has not ended";
      EXPECT_THAT(readFile(root / "errors"), testing::HasSubstr(row.said));
      EXPECT_EQ(installedFiles(home), before);
      EXPECT_TRUE(eventually([&] { return holdersOf(home).empty(); })) << text::join(holdersOf(home), " ");
    }
    // What an install killed left running, such as its look at the repository.
    ::kill(-install.pid(), SIGKILL);
  }
}

// A hold that ends while the release is copied stops the install before the switch, and the copies go with it, before
// install ends. By then holdbuilds' process id may be another process's, whose files install leaves as they are.
TEST(Install, AHoldThatEndsDuringTheCopyStopsItBeforeTheSwitch) {
  if (!aloneInNamespaces("Handing out holdbuilds' process id", {.asRoot = true, .orHere = true})) return;
  const bool handsOutIds = ::getpid() == 1;
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  Command install = installFromLinkedStage(root / "stage");
  const auto before = installedFiles(home);
  // The copy waits for a writer.
  const auto held = root / "stage/share/held";
  run({.arguments = {"mkfifo", held}});
  const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
  install.errors = errors.get();
  OwnSession installing(install);
  ASSERT_TRUE(installing.reaches([&] { return waitsToOpen(held); }, std::chrono::seconds(120)))
      << readFile(root / "errors");
  const auto holding = holdingProcessesOf(installing.pid());
  ASSERT_TRUE(holding);
  const auto descriptors = std::filesystem::path("/proc") / std::to_string(holding->holdbuilds) / "fd";
  std::string opens;
  for (const auto& descriptor : std::filesystem::directory_iterator(descriptors)) {
    if (const int fd = std::stoi(descriptor.path().filename()); fd > STDERR_FILENO) opens += text::cat(fd, "<>kept ");
  }
  ::kill(holding->holdbuilds, SIGKILL);
  ASSERT_TRUE(eventually([&] { return holdersOf(home, Holding::Folders).empty(); }));
  // Once install has reaped it, its id goes to a process that has a file at each of its descriptors.
  std::optional<ChildProcess> heir;
  writeFile(root / "kept", "kept\n");
  if (handsOutIds) {
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(descriptors.parent_path()); }));
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(holding->holdbuilds - 1));
    heir.emplace(Command{.arguments = {"bash", "-c", text::cat("exec ", opens, "sleep 60")}, .directory = root});
    ASSERT_EQ(heir->pid(), holding->holdbuilds);
    ASSERT_TRUE(eventually(
        [&] { return std::filesystem::read_symlink(descriptors.parent_path() / "exe") == "/usr/bin/sleep"; }));
  }
  FileDescriptor(::open(held.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_EQ(installing.wait(), 1);
  EXPECT_EQ(readFile(root / "kept"), "kept\n");
  EXPECT_THAT(readFile(root / "errors"),
              testing::EndsWith(text::cat("install: holdbuilds, which held the builds and switched to the new release, "
                                          "was killed by SIGKILL; ",
                                          whatTheLinksShow(home, releaseNames(home)), "; run install again\n")));
  EXPECT_EQ(installedFiles(home), before);
  EXPECT_EQ(capture({.arguments = {"find", home, "-name", ".install-*"}}).output, "");
}

// Wherever the hold ends before install is done, from that moment nothing more of the installation changes: install
// ends 1, saying what it left and nothing else, no line of the shell's own among it, its last line what the links
// show. A step that still runs holds the builds until it has ended, whether a job has a folder or not. The repository
// is of an older release, so that what its upgrade did shows. (The switch's own moments are those of
// WhereverTheSwitchStopsItsLastLineSaysWhatTheLinksShow.)
TEST(Install, AHoldThatEndsAtAnyStepStopsItThereSayingWhatItLeft) {
  enum class At { WaitingToHold, Held, Copying, TheRepositorysUpgrade, RepoupgradesStart };
  struct Case {
    const char* name;
    At at;
    /// What install says before its last line.
    std::string before;
  };
  const Case cases[] = {
      {"waiting to hold", At::WaitingToHold, "install: waiting for the build of job 1 to end\n"},
      {"held", At::Held, "install: waiting for the program that holds %home/var/Repository.db to let it go\n"},
      {"copying", At::Copying, ""},
      {"just before the repository's upgrade", At::TheRepositorysUpgrade, ""},
      {"during the repository's upgrade", At::RepoupgradesStart, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    const auto canonicalHome = std::filesystem::canonical(home);
    const auto repository = home / "var/Repository.db";
    std::filesystem::create_directories(home / "var/jobs/1");
    run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});
    Command install = installFromLinkedStage(root / "stage");
    const auto before = releasesInUse(home);
    const auto fifo = root / "stage/share/held";
    const auto trace = root / "trace";
    const std::string sqlite = "/usr/bin/sqlite3";
    std::optional<BuildLock> build;
    std::optional<HeldDatabase> holding;
    std::function<bool()> reached = [&] { return stoppedByTracer(trace).has_value(); };
    std::chrono::seconds bound(120);
    const auto traced = [&](std::vector<std::string> options) {
      bound = kTracedInstall;
      Command stopping = stoppingInstall(std::move(options), trace);
      stopping.environment["QMSTAGE"] = install.environment["QMSTAGE"];
      return stopping;
    };
    switch (row.at) {
      case At::WaitingToHold:
        build.emplace(BuildLock::take(1));
        reached = [&] { return lockIsWaitedFor(home / "var/jobs/1"); };
        break;
      case At::Held:
        holding.emplace(repository);
        reached = [&] { return waitsOver(repository); };
        break;
      case At::Copying:
        run({.arguments = {"mkfifo", fifo}});
        reached = [&] { return waitsToOpen(fifo); };
        break;
      // Its second look at the repository, which comes just before the upgrade: the first goes on.
      case At::TheRepositorysUpgrade:
        install = traced({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P",
                          std::filesystem::canonical(sqlite).native()});
        reached = [&] {
          if (const auto first = stoppedByTracer(trace); first && !stoppedByTracer(trace, 1)) ::kill(*first, SIGCONT);
          return stoppedByTracer(trace, 1).has_value();
        };
        break;
      case At::RepoupgradesStart:
        install = traced({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P",
                          (canonicalHome / "sbin/repoupgrade").native()});
        break;
    }
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    install.errors = errors.get();
    OwnSession session(install);
    ASSERT_TRUE(session.reaches(reached, bound)) << readFile(root / "errors");
    const auto holdbuilds = holdingProcessesOf(session.pid());
    ASSERT_TRUE(holdbuilds);
    ::kill(holdbuilds->holdbuilds, SIGKILL);
    EXPECT_TRUE(eventually([&] { return holdersOf(home, Holding::Folders).empty(); }));
    if (row.at == At::Copying || row.at == At::RepoupgradesStart) {
      EXPECT_FALSE(LockFile(home / "var/install.lock", 0644).shareIfFree()) << "a build could start while a step ran";
    }
    build.reset();
    holding.reset();
    if (row.at == At::Copying) FileDescriptor(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(continueStopped(session), 1);

    const auto named = [&](std::string text) {
      return std::regex_replace(text, std::regex("%home"), canonicalHome.native());
    };
    // strace says how it resolved the path that it was given.
    const std::string said =
        std::regex_replace(readFile(root / "errors"), std::regex("^strace: Requested path [^\n]*\n"), "");
    std::set<std::string> names;
    for (const auto& [file, release] : before) names.insert(release.filename());
    EXPECT_EQ(said, named(text::cat(row.before,
                                    "install: holdbuilds, which held the builds and switched to the new release, was "
                                    "killed by SIGKILL; ",
                                    whatTheLinksShow(home, names), "; run install again\n")));
    const bool programsNew = row.at == At::TheRepositorysUpgrade || row.at == At::RepoupgradesStart;
    EXPECT_EQ(releasesInUse(home) == before, !programsNew);
    EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output,
              row.at == At::RepoupgradesStart ? text::cat(Repo::kReleaseVersion, "\n") : "5510\n");
    EXPECT_TRUE(eventually([&] { return holdersOf(home).empty(); })) << text::join(holdersOf(home), " ");
    ::kill(-session.pid(), SIGKILL);
  }
}

/// Sends the signal to each process of the session but its leader, where that is the tracer that holds the others.
void signalSession(pid_t session, int signal, bool butTheLeader) {
  for (const pid_t process : idsIn("/proc")) {
    const auto state = stateOf(process);
    if (state && state->session == session && !(butTheLeader && process == session)) ::kill(process, signal);
  }
}

// A signal that install was started to ignore, as nohup has it ignore SIGHUP, stays ignored in all of its processes
// and its steps: sent to each wherever it waits for another install, copies, switches or brings the repository up,
// it changes nothing, and the install goes on to its end.
TEST(Install, ASignalThatItWasStartedToIgnoreStaysIgnored) {
  enum class At { WaitingForAnotherInstall, Copying, Switching, BringingUp };
  for (const At at : {At::WaitingForAnotherInstall, At::Copying, At::Switching, At::BringingUp}) {
    SCOPED_TRACE(static_cast<int>(at));
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    const auto repository = home / "var/Repository.db";
    run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});
    Command install = installFromLinkedStage(root / "stage");
    const auto trace = root / "trace";
    const auto fifo = root / "stage/share/held";
    std::optional<LockFile> otherInstall;
    std::function<bool()> reached = [&] { return stoppedByTracer(trace).has_value(); };
    const auto traced = [&](std::vector<std::string> options) {
      Command stopping = stoppingInstall(std::move(options), trace);
      stopping.environment["QMSTAGE"] = install.environment["QMSTAGE"];
      return stopping;
    };
    switch (at) {
      case At::WaitingForAnotherInstall:
        otherInstall.emplace(home / "var/install.gate", 0600);
        otherInstall->take();
        reached = [&] { return lockIsWaitedFor(home / "var/install.gate"); };
        break;
      case At::Copying:
        run({.arguments = {"mkfifo", fifo}});
        reached = [&] { return waitsToOpen(fifo); };
        break;
      case At::Switching: install = traced({"-e", "trace=rename", "-e", "inject=rename:signal=SIGSTOP:when=10"}); break;
      case At::BringingUp:
        install = traced({"-e", "trace=execve", "-e", "inject=execve:signal=SIGSTOP", "-P",
                          (std::filesystem::canonical(home) / "sbin/repoupgrade").native()});
        break;
    }
    const bool byTracer = at == At::Switching || at == At::BringingUp;
    install.arguments.insert(install.arguments.end() - 1, "nohup");
    const FileDescriptor nothing = FileDescriptor::open("/dev/null", O_RDONLY);
    const FileDescriptor output = FileDescriptor::open(root / "output", O_WRONLY | O_CREAT, 0600);
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    install.input = nothing.get();
    install.output = output.get();
    install.errors = errors.get();
    OwnSession session(install);
    ASSERT_TRUE(session.reaches(reached, byTracer ? kTracedInstall : std::chrono::seconds(120)))
        << readFile(root / "errors");
    signalSession(session.pid(), SIGHUP, byTracer);
    otherInstall.reset();
    if (at == At::Copying) FileDescriptor(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(continueStopped(session), 0) << readFile(root / "errors");
    EXPECT_THAT(readFile(root / "output"), testing::EndsWith(text::cat("Installed in ", home.native(), ".\n")));
    EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output,
              text::cat(Repo::kReleaseVersion, "\n"));
  }
}

// The older releases go only once the installation is whole and its repository brought up: a file of one that cannot
// be removed, as one that a mount holds, ends install with status 1, naming the file, once the release is installed,
// and the next install removes that release once the file is free.
TEST(Install, AFileOfAnOlderReleaseThatCannotBeRemovedIsNamedOnceTheInstallationIsWhole) {
  if (!aloneInNamespaces("A mount over a file of an older release", {.asRoot = true, .mounts = true})) return;
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  const auto repository = home / "var/Repository.db";
  ASSERT_EQ(capture(boundedInstall()).status, 0) << "a release in use and an older one";
  std::filesystem::path older;
  for (const auto& release : std::filesystem::directory_iterator(std::filesystem::canonical(home / "releases"))) {
    if (!releaseNames(home).contains(release.path().filename())) older = release.path();
  }
  ASSERT_FALSE(older.empty());
  run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});
  const auto busy = older / "bin/qmsh";
  writeFile(root / "over", "");
  run({.arguments = {"mount", "--bind", root / "over", busy}});

  const auto installed = capture(boundedInstall());
  EXPECT_EQ(installed.status, 1);
  EXPECT_THAT(installed.output, testing::EndsWith(text::cat("Installed in ", home.native(), ".\n")));
  EXPECT_EQ(lastLineOf(installed.errors),
            text::cat("install: cannot remove ", busy.native(),
                      ": Device or resource busy; the installation is whole and its repository brought up, and only "
                      "older releases are left to remove; ",
                      whatTheLinksShow(home, {}), "; run install again"));
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output,
            text::cat(Repo::kReleaseVersion, "\n"));

  run({.arguments = {"umount", busy}});
  EXPECT_EQ(capture(boundedInstall()).status, 0);
  EXPECT_FALSE(std::filesystem::exists(older));
  expectAllOfTheStage(home);
}

/// The first file that the removal of the folder takes, as it goes: deepest first, in the order of the names.
std::filesystem::path firstRemovedIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry.path());
  std::ranges::sort(entries);
  for (const auto& entry : entries) {
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(entry))) return entry;
    if (auto inside = firstRemovedIn(entry); !inside.empty()) return inside;
  }
  return {};
}

// The clean-up of the older releases stops between two files where an interrupt comes, which install tells with its
// status, and where install is killed, since the hold has ended with it: either way its last line says that the
// installation is whole and that only older releases are left to remove, which the next install removes. Each is sent
// as the clean-up removes its first file, to install, and a Ctrl-C to the holder too, as a terminal sends it.
TEST(Install, AnInterruptOrItsEndDuringTheCleanUpStopsItThereAndIsTold) {
  for (const auto& [signal, toTheHolderToo] :
       {std::pair{SIGINT, false}, {SIGINT, true}, {SIGTERM, false}, {SIGHUP, false}, {SIGKILL, false}}) {
    SCOPED_TRACE(text::cat(signalName(signal), toTheHolderToo ? " to both" : ""));
    const Installed installation;
    const auto& [root, home] = std::tie(installation.root, installation.home);
    ASSERT_EQ(capture(boundedInstall()).status, 0) << "a release in use and an older one";
    std::filesystem::path older;
    for (const auto& release : std::filesystem::directory_iterator(std::filesystem::canonical(home / "releases"))) {
      if (!releaseNames(home).contains(release.path().filename())) older = release.path();
    }
    ASSERT_FALSE(older.empty());
    const auto first = firstRemovedIn(older);
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(first))) << first;

    const auto trace = root / "trace";
    Command install = stoppingInstall(
        {"-e", "trace=unlink", "-P", first.native(), "-e", "inject=unlink:signal=SIGSTOP:when=1"}, trace);
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    install.errors = errors.get();
    OwnSession session(install);
    std::optional<pid_t> holder;
    ASSERT_TRUE(holder = stopOf(session, trace)) << readFile(root / "errors");
    // The holder's thread that takes its signals, too: one that came before the stop reached it would be taken, and
    // pending no longer.
    ASSERT_TRUE(session.reaches([&] { return stoppedWhole(*holder, trace); }, kTracedInstall)) << readFile(trace);
    const pid_t started = parentOf(*holder);
    ::kill(started, signal);
    if (toTheHolderToo) ::kill(*holder, signal);
    // Install passes it on by a way of its own, which under strace and a busy machine may take longer than the
    // removal of a whole release: the holder goes on once it has the signal, or once install has gone.
    EXPECT_TRUE(eventually([&] { return signal == SIGKILL ? hasEnded(started) : isPending(*holder, signal); }));
    const int status = continueStopped(session);
    EXPECT_TRUE(eventually([&] { return holdersOf(home).empty(); })) << text::join(holdersOf(home), " ");
    if (signal != SIGKILL) {
      EXPECT_EQ(status, 128 + signal);
    }
    const std::string why = signal == SIGKILL ? "install has ended, and the hold with it"
                                              : text::cat("interrupted by ", signalName(signal));
    EXPECT_EQ(lastLineOf(withoutTheTracersLines(readFile(root / "errors"))),
              text::cat("install: ", why,
                        "; the installation is whole and its repository brought up, and only older releases are left "
                        "to remove; ",
                        whatTheLinksShow(home, {}), "; run install again"));
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(older / "lib")) << "the clean-up went on";

    EXPECT_EQ(capture(boundedInstall()).status, 0);
    EXPECT_FALSE(std::filesystem::exists(older));
    expectAllOfTheStage(home);
  }
}

// An interrupt goes to a step, or to the holder, only until it has been reaped: then its id may be another process's.
// Every wait of install's processes is drawn out once it returns, and the id that it has freed is handed to a process
// of the test's, while the one that waited is interrupted.
TEST(Install, AnInterruptGoesToNoProcessThatTookTheIdOfOneReaped) {
  if (!aloneInNamespaces("Handing out the ids of install's processes", {.asRoot = true})) return;
  enum class Reaped { TheStep, TheHolder };
  for (const Reaped reaped : {Reaped::TheStep, Reaped::TheHolder}) {
    SCOPED_TRACE(reaped == Reaped::TheStep ? "the step" : "the holder");
    const Installed installation;
    const auto& root = installation.root;
    const auto trace = root / "trace";
    Command install = stoppingInstall({"-e", "trace=waitid", "-e", "inject=waitid:delay_exit=2000000"}, trace);
    const FileDescriptor errors = FileDescriptor::open(root / "errors", O_WRONLY | O_CREAT, 0600);
    install.errors = errors.get();
    OwnSession session(install);
    std::optional<HoldingProcesses> holding;
    std::optional<pid_t> step;
    ASSERT_TRUE(
        session.reaches([&] { return (holding = holdingProcessesOf(session.pid())) && (step = stepIn(session.pid())); },
                        kTracedInstall))
        << readFile(root / "errors");
    const pid_t gone = reaped == Reaped::TheStep ? *step : holding->holdbuilds;
    ASSERT_TRUE(session.reaches([&] { return !std::filesystem::exists(text::cat("/proc/", gone)); }, kTracedInstall));
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(gone - 1));
    ChildProcess heir({.arguments = {"sleep", "600"}});
    ASSERT_EQ(heir.pid(), gone);
    ::kill(reaped == Reaped::TheStep ? holding->holdbuilds : holding->install, SIGINT);
    continueStopped(session);
    EXPECT_TRUE(heir.running()) << "the interrupt went to the process that took the id";
  }
}

// A build runs the programs of one release, on a repository of that release: a build-job started during an upgrade,
// of a job with a folder or one without, as a new job's is, waits for the upgrade, and then goes on as the release
// that it installed, before it opens the repository.
TEST(Install, ABuildStartedDuringTheUpgradeRunsTheReleaseThatItInstalled) {
  const Installed installation;
  const auto& [root, home] = std::tie(installation.root, installation.home);
  const auto canonicalHome = std::filesystem::canonical(home);
  std::filesystem::create_directories(home / "var/jobs/1");
  const auto trace = root / "trace";
  OwnSession session(stoppingInstall({"-e", "trace=rename", "-e", "inject=rename:signal=SIGSTOP"}, trace));
  ASSERT_TRUE(stopOf(session, trace));
  const auto oldRelease = std::filesystem::canonical(home / "sbin/build-job");

  // Each stops as it opens the repository.
  std::list<OwnSession> builds;
  for (const int job : {1, 2}) {
    Command build{.arguments = {"strace",
                                "-f",
                                "-qq",
                                "-o",
                                root / text::cat("build", job),
                                "-e",
                                "trace=openat",
                                "-e",
                                "inject=openat:signal=SIGSTOP",
                                "-P",
                                canonicalHome / "var/Repository.db",
                                home / "sbin/build-job",
                                "-j",
                                std::to_string(job),
                                "-t",
                                "1",
                                "-o",
                                "1",
                                "-m",
                                "b"}};
    build.environment["ASAN_OPTIONS"] += ":detect_leaks=0";
    builds.emplace_back(build);
  }
  // A build that ends instead of waiting leaves nothing to wait for. The count told is the one that ended the wait.
  long waiting = 0;
  eventually(
      [&] {
        return (waiting = waitersForLock(home / "var/install.gate")) == 2 ||
               std::ranges::any_of(builds, [](const OwnSession& build) { return build.hasEnded(); });
      },
      std::chrono::seconds(60));
  EXPECT_EQ(waiting, 2);
  for (const int job : {1, 2}) EXPECT_FALSE(stoppedByTracer(root / text::cat("build", job))) << "job " << job;
  EXPECT_FALSE(std::filesystem::exists(home / "var/jobs/2"));
  EXPECT_EQ(continueStopped(session), 0);

  const auto newRelease = std::filesystem::canonical(home / "sbin/build-job");
  ASSERT_NE(newRelease, oldRelease);
  int job = 0;
  for (const OwnSession& build : builds) {
    SCOPED_TRACE(text::cat("job ", ++job));
    std::optional<pid_t> opening;
    EXPECT_TRUE(build.reaches([&] { return (opening = stoppedByTracer(root / text::cat("build", job))).has_value(); },
                              std::chrono::seconds(60)));
    if (opening) {
      EXPECT_EQ(std::filesystem::read_symlink(text::cat("/proc/", *opening, "/exe")), newRelease);
    }
  }
  for (OwnSession& build : builds) build.end();
}

// A build-job of the installed release goes on as the program that sbin/build-job leads into, unless that is the
// administrator's, as a script that starts the release's build-job is: starting that again would start this again.
TEST(Install, ABuildJobThatAScriptOfTheAdministratorStartsRunsOnce) {
  const Installed installation;
  const auto program = installation.home / "sbin/build-job", started = installation.root / "started";
  const auto real = std::filesystem::canonical(program);
  std::filesystem::remove(program);
  writeFile(program,
            text::cat("#!/bin/sh\necho started >>'", started.native(), "'\nexec '", real.native(), "' \"$@\"\n"));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const auto built = capture({.arguments = {"timeout", "30", program, "-j", "1", "-t", "1", "-o", "1", "-m", "b"}});
  EXPECT_NE(built.status, 124) << "build-job started itself again and again";
  EXPECT_EQ(std::ranges::count(readFile(started), '\n'), 1) << "times that the script ran";
}

/// What starts a command where /proc shows another pid namespace's processes, and where it shows none, as in a root
/// where it is not mounted, each with its name.
std::vector<std::pair<const char*, std::vector<std::string>>> withAProcOfOthers() {
  std::vector<std::string> unshare = {"unshare", "--pid", "--fork", "--"};
  if (!isRoot()) unshare.insert(unshare.begin() + 1, "--map-root-user");
  // The tmpfs lies on a /proc of the namespace's own, and so reaches no other.
  return {{"another pid namespace's", unshare},
          {"none",
           {sourcePath("tests/support/with_own_processes"), "--as-root", "sh", "-c",
            "mount -t tmpfs none /proc && exec \"$0\" \"$@\""}}};
}

// The sandbox knows its daemons by their ids, as qmjobd knows its builds, so there it is refused before anything is
// made: it made the installation, and then, once qmjobd had refused, waited for it as for whatever the ancestor's
// /proc showed at its id, and said that it had been killed and left.
TEST(Sandbox, RefusesAProcThatDoesNotShowItsProcessesBeforeItMakesAnything) {
  if (!requireUserNamespace("Giving the sandbox another /proc")) return;
  const TemporaryDirectory folder;
  for (const auto& [name, prefix] : withAProcOfOthers()) {
    SCOPED_TRACE(name);
    Command sandbox = projectScript({"sandbox", folder / "box", "true"});
    sandbox.arguments.insert(sandbox.arguments.begin(), prefix.begin(), prefix.end());
    const auto refused = capture(sandbox, {}, endingWithin(folder / "never"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              "sandbox: needs /proc to show the processes of its pid namespace; nothing has been made\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "box"));
  }
}

// The renames hold the builds through /proc, so there install is refused before anything is changed, and said so.
TEST(Install, RefusesAProcThatDoesNotShowItsProcessesBeforeItChangesAnything) {
  if (!requireUserNamespace("Giving install another /proc")) return;
  const Installed installation;
  const auto before = installedFiles(installation.home);
  for (const auto& [name, prefix] : withAProcOfOthers()) {
    SCOPED_TRACE(name);
    Command install = projectScript({"install"});
    install.arguments.insert(install.arguments.begin(), prefix.begin(), prefix.end());
    const auto refused = capture(boundedInstall(install));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              "install: needs /proc to show the processes of its pid namespace; nothing has been changed\n");
    EXPECT_EQ(installedFiles(installation.home), before);
  }
}

// The service of an installation below a root of its own serves the repository that its builds use, and a
// configuration that names another keeps it.
TEST(Install, ItsServiceOpensTheRepositoryOfItsOwnRoot) {
  const Installed installation;
  const auto& home = installation.home;
  const std::string conf = readFile(home / "etc/conf");
  const std::string admins = home / "var/admins.db";
  std::filesystem::copy_file(home / "var/Repository.db", admins);
  for (const std::string& repository : {(home / "var/Repository.db").native(), admins}) {
    SCOPED_TRACE(repository);
    HeldPort port(SOCK_STREAM);
    std::string changed = std::regex_replace(conf, std::regex("\nqmrepod.endpoint [^\n]*"),
                                             text::cat("\nqmrepod.endpoint 127.0.0.1:", port.number()));
    if (repository == admins) changed = text::cat("repo.dbname ", admins, '\n', changed);
    writeFile(home / "etc/conf", changed);
    ASSERT_EQ(capture(boundedInstall()).status, 0);
    EXPECT_EQ(readFile(home / "etc/conf"), changed);

    port.release();
    ChildProcess service({.arguments = {home / "sbin/qmrepod", "-d"}});
    EXPECT_TRUE(
        eventually([&] { return isBound("tcp", port.number()) || !service.running(); }, std::chrono::seconds(60)));
    std::set<std::string> opened;
    std::error_code ended;
    for (const auto& fd : std::filesystem::directory_iterator(text::cat("/proc/", service.pid(), "/fd"), ended)) {
      opened.insert(std::filesystem::read_symlink(fd.path(), ended));
    }
    EXPECT_TRUE(opened.contains(std::filesystem::canonical(repository))) << text::join(opened, " ");
    service.stop(SIGTERM);
  }
}

}  // namespace
