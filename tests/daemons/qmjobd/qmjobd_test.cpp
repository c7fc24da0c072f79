#include <fcntl.h>
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <regex>
#include <sstream>

#include "common/build_lock.h"
#include "common/lock_file.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/vocabulary/job_queue.h"
#include "daemons/qmjobd/job_loop.h"
#include "libqmcgen/qmlogger.h"
#include "libqmcgen/safe_string.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/sqlite/repo.h"
#include "support/held_exec_fixture.h"
#include "support/installation.h"
#include "support/job_queue.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/repository.h"
#include "support/root.h"

using namespace std::chrono_literals;
using testing::Each;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

namespace {

constexpr char kListHeading[] =
    "# The jobs that qmjobd holds, first come first: state platform kind flag job, and the pid, start time and boot "
    "of a started one's build-job; then the failures that wait to be recorded: failed platform kind flag job, the "
    "job's last record as the build started, whether it took its folder and the job's last record as it ended (? "
    "unknown, - for none), and why\n";

/// What the daemon keeps on the disk.
std::string heldList() { return readFile(paths::installed("var/qmjobd.queue")); }

/// The parent of the process, if it is still there.
std::optional<pid_t> parentOf(pid_t process) {
  const auto state = stateOf(process);
  return state ? std::optional(state->parent) : std::nullopt;
}

/// What /proc shows in the file of a process, or nothing once the process has ended, also while it is read.
std::optional<std::string> shownOf(const std::filesystem::path& file) {
  try {
    return readFileIfThere(file);
  } catch (const std::system_error& error) {
    if (error.code().value() == ESRCH) return std::nullopt;
    throw;
  }
}

/// The process that has the id in the process-id namespace, as the test sees it.
std::optional<pid_t> seenByTheTest(pid_t own, std::string_view space) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ended;
    if (std::filesystem::read_symlink(entry.path() / "ns/pid", ended) != space) continue;
    const std::string status = shownOf(entry.path() / "status").value_or("");
    const std::size_t ids = status.find("\nNSpid:");
    if (ids == std::string::npos) continue;
    const std::string line = status.substr(ids + 1, status.find('\n', ids + 1) - ids - 1);
    if (text::toNumber<pid_t>(line.substr(line.find_last_of(" \t") + 1)) == own) {
      return text::toNumber<pid_t>(entry.path().filename().native());
    }
  }
  return std::nullopt;
}

/// The build-job, as the test sees it, of what a replaced program wrote: an id that build-job writes of itself, or the
/// id and namespace that `build_job` writes in a step, whose first process, `build-step`, is build-job's child; or,
/// where the kernel gives the steps no namespace, build-job is the step's own parent. Nothing once the step's process
/// has ended.
std::optional<pid_t> buildJobOf(std::string_view written) {
  std::istringstream fields{std::string(written)};
  pid_t own = 0;
  std::string space;
  if (!(fields >> own)) return std::nullopt;
  if (!(fields >> space)) return own;
  for (std::optional<pid_t> process = seenByTheTest(own, space); process && *process > 1;
       process = parentOf(*process)) {
    const auto name = shownOf(text::cat("/proc/", *process, "/comm"));
    if (name == "build-step\n") return parentOf(*process);
    // The real build-job, or one that a test's wrapper has run as build-job.real.
    if (name && name->starts_with("build-job")) return process;
  }
  return std::nullopt;
}

/// Whether what `build_job` wrote names a process-id namespace other than the test's, which the steps run in where the
/// kernel gives them one of their own.
bool stepsConfined(std::string_view written) {
  return written.find(std::filesystem::read_symlink("/proc/self/ns/pid").native()) == std::string_view::npos;
}

class Jobs : public testing::Test {
 protected:
  void send(std::string_view id, std::size_t size = 32, int buildFlag = 1,
            JobQueueMessage message = {JobPlatform::Windows, {BuildKind::Basic}}) const {
    struct {
      JobQueueMessage message;
      char excess[32];
    } padded{message, {}};
    padded.message.body.buildFlag = buildFlag;
    id.copy(padded.message.body.jobID.data(), id.size());
    ASSERT_EQ(::msgsnd(queue, &padded, size, 0), 0);
  }

  /// The test's one handle on the repository, which the daemon's own process opens too.
  Repo* repository() {
    std::string errmsg;
    if (!repo_) repo_ = Repo::open("test", paths::repository(), errmsg, Patience::Work);
    return repo_ ? repo_.get() : throw std::runtime_error(errmsg);
  }

  std::string sql(std::string_view statement) { return runSql(repository(), statement); }

  void addJobs(std::string_view ids) {
    sql(text::cat("INSERT INTO jobs(id, user_name) SELECT value, 'quillmor' FROM json_each('[", ids, "]')"));
  }

  /// A program of the installation, such as "sbin/build-job", as a shell script; none if that is empty. A step runs in
  /// a process-id namespace of its own, with a /proc of its own, where build-job cannot be seen: `build_job` writes
  /// the step's own id there and the namespace, of which buildJobOf finds its build-job. What reads its output as soon
  /// as the file is there gets it by a rename.
  static void replaceProgram(std::string_view program, const std::string& script) {
    std::filesystem::remove(paths::installed(program));
    constexpr std::string_view kBuildJob = R"sh(build_job() { echo "$$ $(readlink /proc/self/ns/pid)"; }
    )sh";
    if (!script.empty()) writeFile(paths::installed(program), text::cat("#!/bin/sh\n", kBuildJob, script), 0755);
  }

  static void replaceBuildJob(const std::string& script) { replaceProgram("sbin/build-job", script); }

  /// Has the repository refuse every error that a build or the daemon records, in whichever process, or take them
  /// again.
  void refuseErrors(bool refused = true) {
    sql(refused ? "CREATE TRIGGER refused BEFORE INSERT ON actions WHEN new.desc = 'error' "
                  "BEGIN SELECT RAISE(ABORT, 'refused by the test trigger'); END"
                : "DROP TRIGGER refused");
  }

  bool logged(std::string_view line) const { return installation.logOf("qmjobd").find(line) != std::string::npos; }

  Installation installation;
  const int queue = ::msgget(paths::jobQueueKey(), IPC_CREAT | kJobQueueMode);

 private:
  std::unique_ptr<Repo> repo_;
};

TEST_F(Jobs, TheDaemonRunsThemInTurnAndGetsPastUnusableMessages) {
  replaceBuildJob(R"sh(
    mkdir "$QMROOT/busy" || echo overlap >>"$QMROOT/runs"
    read -r pid _ _ _ _ session _ </proc/$$/stat
    echo "$* $(umask) $(pwd) $((session - pid))" >>"$QMROOT/runs"
    rmdir "$QMROOT/busy"
    exit 3)sh");
  send("1", 33);
  send("2", 8);
  send("7");
  send("123456789012345678901234", 32, 0);
  send("9", 32, 0);
  send("98765", 10);
  installation.start("qmjobd", {"-v", "-v"});

  ASSERT_TRUE(eventually([&] { return installation.logOf("qmjobd").find("Dequeued job 98..") != std::string::npos; }));
  EXPECT_EQ(readFile(installation.root() / "runs"),
            "-j 7 -t 3 -o 2 -m b -v 0000 /tmp 0\n"
            "-j 9 -t 3 -o 2 -m d -v 0000 /tmp 0\n"
            "-j 98 -t 3 -o 2 -m b -v 0000 /tmp 0\n");
  EXPECT_THAT(installation.logOf("qmjobd"),
              AllOf(HasSubstr("more than 32 bytes"), HasSubstr("holds no job id"), HasSubstr("with exit code 3"),
                    HasSubstr("Dropped a message of job 123456789012345678901234, which is no job id."),
                    HasSubstr(R"(/build-job" -j" 7" -t" 3" -o" 2" -m" b" -v"  Queue size 1)")));
}

TEST_F(Jobs, TheLogSaysOnceHowABuildJobThatWasKilledEnded) {
  addJobs("1, 2");
  const std::filesystem::path named = installation.root() / "build-job.1";
  const std::filesystem::path logged = paths::installed("logs/qmjobd.out");
  for (const bool verbose : {false, true}) {
    // What its steps left comes to the daemon, which ends it once build-job has ended; the next job runs meanwhile.
    replaceBuildJob(R"sh(
      [ "$2" = 1 ] || exit 0
      for step in 1 2 3 4 5 6 7 8 9 10 11 12; do sleep 600 & echo $! >>"$QMROOT/adopted"; done
      echo $$ >"$QMROOT/build-job.1"
      exec sleep 600)sh");
    std::filesystem::remove(named);
    std::filesystem::remove(installation.root() / "adopted");
    const std::size_t before = std::filesystem::exists(logged) ? std::filesystem::file_size(logged) : 0;
    installation.start("qmjobd", verbose ? std::vector<std::string>{"-v"} : std::vector<std::string>{});
    send("1");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(named) && !readFile(named).empty(); }));
    const pid_t buildJob = std::stoi(readFile(named));
    ::kill(buildJob, SIGKILL);
    send("2");
    const auto log = [&] { return installation.logOf("qmjobd").substr(before); };
    ASSERT_TRUE(eventually([&] { return log().find("Dequeued job 2") != std::string::npos; })) << log();
    // Nor after it, once what was adopted has been reaped.
    replaceBuildJob("exit 0");
    send("1");
    ASSERT_TRUE(eventually([&] {
      return log().find("Dequeued job 1", log().find("Dequeued job 2")) != std::string::npos;
    })) << log();
    const std::string what = verbose ? "-v" : "";
    EXPECT_THAT(log(),
                HasSubstr(text::cat("Normal job child process end: Process ", buildJob, ": terminated by signal 9")))
        << what;
    EXPECT_THAT(log(), Not(HasSubstr("Unexpected -1 from waitpid"))) << what;
    // The ends that are told are the three build-jobs'; what the first left is reaped without a word.
    std::vector<std::string> toldEnds;
    const std::regex told("child process end[^\\n]*Process ([0-9]+):");
    const std::string said = log();
    for (auto end = std::sregex_iterator(said.begin(), said.end(), told); end != std::sregex_iterator(); ++end) {
      toldEnds.push_back((*end)[1]);
    }
    EXPECT_THAT(toldEnds, testing::ElementsAre(std::to_string(buildJob), testing::_, testing::_)) << what << said;
    for (const std::string& adopted : text::words(readFile(installation.root() / "adopted"), "\n")) {
      EXPECT_THAT(said, Not(testing::ContainsRegex(text::cat("[Pp]rocess ", adopted, "\\b")))) << what << said;
    }
    installation.stop("qmjobd");
  }
}

TEST_F(Jobs, TheDaemonTakesTheNewQueueOfItsKeyOnceItsOwnIsRemoved) {
  addJobs("1");
  replaceBuildJob("exit 0");
  installation.start("qmjobd");
  // As an administrator who clears the queue, or a sandbox that removes it as it ends, does; the queue of the key is
  // then made again by whoever gets it next, as a second daemon that is refused does.
  ASSERT_EQ(::msgctl(queue, IPC_RMID, nullptr), 0);
  const int renewed = ::msgget(paths::jobQueueKey(), IPC_CREAT | kJobQueueMode);
  ASSERT_GE(renewed, 0);
  JobQueueMessage message{JobPlatform::Linux, {BuildKind::Lightweight, 1, {'1'}}};
  ASSERT_EQ(::msgsnd(renewed, &message, sizeof message.body, 0), 0);
  EXPECT_TRUE(eventually([&] { return logged("Dequeued job 1"); })) << installation.logOf("qmjobd");
  EXPECT_TRUE(logged("The job queue was removed; taking up the one that has its key now.\n"));
  installation.stop("qmjobd");
}

/// Gives the queue, which the test made, to another user, as the one who made a queue may.
void giveAway(int queue, uid_t owner) {
  msqid_ds found{};
  ASSERT_EQ(::msgctl(queue, IPC_STAT, &found), 0);
  found.msg_perm.uid = owner;
  ASSERT_EQ(::msgctl(queue, IPC_SET, &found), 0);
}

TEST_F(Jobs, TheDaemonTakesNoQueueOfItsKeyThatAnotherUserMadeOrOwns) {
  const uid_t stranger = strangerId();
  const auto refused = [&](int id, const std::string& whose) {
    Command command = installation.command({"qmjobd", "-d"});
    command.arguments.insert(command.arguments.begin(), {"timeout", "20"});
    const Captured started = capture(command);
    EXPECT_EQ(started.status, 1) << whose;
    EXPECT_THAT(started.errors, HasSubstr(text::cat(" (id ", id, ") ", whose, ", not ")));
    EXPECT_THAT(started.errors, HasSubstr(text::cat("Remove it with `ipcrm -q ", id, "`")));
  };
  // Given away by the user who made it.
  giveAway(queue, stranger);
  const std::string given = text::cat(" and is user ", stranger, "'s");
  // The daemon has the installation's accounts, in which its user is qmadmin, and root is root everywhere.
  const std::string made = std::string("was made by ") + (isRoot() ? "root" : "qmadmin");
  refused(queue, made + given);
  ASSERT_EQ(::msgctl(queue, IPC_RMID, nullptr), 0);

  // Taken up again while the daemon runs, once its own is removed: held stopped, so that it cannot take the new one
  // before it is given away.
  addJobs("1");
  replaceBuildJob("exit 0");
  ChildProcess& daemon = installation.start("qmjobd");
  ::kill(daemon.pid(), SIGSTOP);
  ASSERT_EQ(::msgctl(::msgget(paths::jobQueueKey(), 0), IPC_RMID, nullptr), 0);
  const int renewed = ::msgget(paths::jobQueueKey(), IPC_CREAT | kJobQueueMode);
  ASSERT_GE(renewed, 0);
  giveAway(renewed, stranger);
  ::kill(daemon.pid(), SIGCONT);
  ASSERT_TRUE(eventually([&] { return !daemon.running(); }));
  EXPECT_EQ(daemon.wait(), 1);
  EXPECT_TRUE(logged(text::cat(" (id ", renewed, ") ", made, given))) << installation.logOf("qmjobd");
  ASSERT_EQ(::msgctl(renewed, IPC_RMID, nullptr), 0);

  // Made by another user, also with a mode that shuts us out.
  // Where that takes sudo, the whole test runs again as root.
  if (!requireRoot("making a queue as another user")) return;
  for (const int mode : {0666, 0600}) {
    const int made = jobQueueMadeBy(stranger, mode);
    ASSERT_GE(made, 0);
    refused(made, text::cat("is user ", stranger, "'s"));
    ASSERT_EQ(::msgctl(made, IPC_RMID, nullptr), 0);
  }
}

// A move of the queue that ends holds the daemon's lock too, as this test does first: the refusal names who holds it.
TEST_F(Jobs, ASecondDaemonOfTheInstallationRefusesToStartUntilTheFirstHasEnded) {
  const auto refusal = [](pid_t holder) {
    return text::cat("A job daemon already serves ", paths::installed("").parent_path().native(),
                     ", or a move of its job queue ends there: process ", holder, " holds ",
                     paths::installed(job_queue::kReaderLock).native(), ". Exiting qmjobd\n");
  };
  const auto refusedBy = [&](pid_t holder) {
    for (const char* mode : {"-d", "-v"}) {
      Command command = installation.command({"qmjobd", mode});
      // One that did start would never end.
      command.arguments.insert(command.arguments.begin(), {"timeout", "20"});
      const Captured second = capture(command);
      EXPECT_EQ(second.status, 1) << mode;
      EXPECT_THAT(second.errors, HasSubstr(refusal(holder))) << mode;
    }
  };
  {
    LockFile moving(paths::installed(job_queue::kReaderLock), job_queue::kReaderLockMode);
    ASSERT_TRUE(moving.takeIfFree());
    refusedBy(::getpid());
  }
  refusedBy(installation.start("qmjobd").pid());

  installation.stop("qmjobd");
  const auto log = paths::installed("logs/QMjobd.log");
  std::filesystem::remove(log);
  ASSERT_EQ(installation.run({"qmjobd"}).status, 0);
  // Each line begins with the daemon's process id.
  ::kill(std::stoi(readFile(log)), SIGTERM);
}

// A failed start also leaves no queue of its key, which would keep the installation's user from making it.
TEST_F(Jobs, AFailedStartSaysWhyAndLeavesNoQueue) {
  namespace fs = std::filesystem;
  ASSERT_EQ(::msgctl(queue, IPC_RMID, nullptr), 0);
  const auto told = [&] {
    std::vector<std::string> errors;
    for (const char* mode : {"-d", "-v"}) {
      Command command = installation.command({"qmjobd", mode});
      // One that did start would never end.
      command.arguments.insert(command.arguments.begin(), {"timeout", "20"});
      const Captured start = capture(command);
      EXPECT_EQ(start.status, 1) << mode;
      EXPECT_EQ(::msgget(paths::jobQueueKey(), 0), -1) << mode << ' ' << start.errors;
      errors.push_back(start.errors);
    }
    return errors;
  };
  const fs::path var = paths::installed("var");
  fs::rename(var, var.native() + ".aside");
  EXPECT_THAT(told(), Each(HasSubstr(text::cat("Cannot keep other job daemons away: cannot create a file in ",
                                               var.native(), ": No such file or directory. Exiting qmjobd\n"))));
  fs::rename(var.native() + ".aside", var);

  // Nor is what is no file in the place of the lock one, and a FIFO that nobody writes to holds up no start. Each is
  // named as what it is, and so is a link on the way to the lock, which the kernel's word alone does not tell.
  const fs::path lock = paths::installed("var/qmjobd.lock");
  const fs::path missing = paths::installed("missing");
  const auto socketAt = [](const fs::path& path) {
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    const FileDescriptor bound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  };
  const auto nameIs = [&](std::string_view kind) {
    return text::cat("cannot lock ", lock.native(), ", which is ", kind, ", not a file; remove it");
  };
  const std::tuple<std::function<void()>, std::function<void()>, std::string> locks[] = {
      {[&] { fs::create_directory(lock); }, [&] { fs::remove(lock); }, nameIs("a folder")},
      {[&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0640), 0); }, [&] { fs::remove(lock); }, nameIs("a FIFO")},
      {[&] { socketAt(lock); }, [&] { fs::remove(lock); }, nameIs("a socket")},
      {[&] { fs::create_symlink("elsewhere", lock); }, [&] { fs::remove(lock); }, nameIs("a link")},
      {[&] {
         fs::rename(var, var.native() + ".aside");
         fs::create_symlink(missing, var);
       },
       [&] {
         fs::remove(var);
         fs::rename(var.native() + ".aside", var);
       },
       text::cat("cannot create a file in ", var.native(), " (", var.native(), " is a link to ", missing.native(),
                 "): No such file or directory")}};
  for (const auto& [make, undo, reason] : locks) {
    fs::remove(lock);
    make();
    EXPECT_THAT(told(),
                Each(HasSubstr(text::cat("Cannot keep other job daemons away: ", reason, ". Exiting qmjobd\n"))));
    undo();
  }
  // So is a link at the folder of the logs, where the daemon writes its log.
  const fs::path logs = paths::installed("logs");
  fs::rename(logs, logs.native() + ".aside");
  fs::create_symlink(missing, logs);
  Command logging = installation.command({"qmjobd", "-v"});
  logging.arguments.insert(logging.arguments.begin(), {"timeout", "20"});
  const Captured logged = capture(logging);
  EXPECT_EQ(logged.status, 1);
  EXPECT_THAT(logged.errors, HasSubstr(text::cat("log file ", (logs / "QMjobd.log").native(), " (", logs.native(),
                                                 " is a link to ", missing.native(), ") could not be opened!")));
  fs::remove(logs);
  fs::rename(logs.native() + ".aside", logs);

  // Taken for an empty list, either would be replaced.
  const fs::path held = paths::installed("var/qmjobd.queue");
  const std::pair<std::function<void()>, std::string> lists[] = {
      {[&] { fs::create_directory(held); },
       "cannot read " + held.native() + ", which is a folder, not a file; remove it"},
      {[&] { fs::create_symlink(held.filename(), held); },
       "cannot read " + held.native() + ", which is a link, not a file; remove it"}};
  for (const auto& [make, reason] : lists) {
    make();
    EXPECT_THAT(told(), Each(HasSubstr(text::cat("Cannot take up the jobs that the last job daemon held: ", reason,
                                                 ". Exiting qmjobd\n"))));
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(held)));
    fs::remove(held);
  }

  const std::string repository = paths::repository();
  const std::pair<std::optional<std::string>, std::string> repositories[] = {
      {std::nullopt, "Unable to sqlite3_open database " + repository},
      {"", repository + " is not a repository: no such table: versions"},
      {readFile("/etc/passwd"), repository + " is not a repository: file is not a database"}};
  for (const auto& [contents, reason] : repositories) {
    fs::remove(repository);
    if (contents) writeFile(repository, *contents);
    EXPECT_THAT(told(), Each(HasSubstr(text::cat("open of database  fails: ", reason, ". Exiting qmjobd\n"))));
    EXPECT_EQ(fs::exists(repository), contents.has_value());
  }
}

// The daemon follows its builds by the ids that /proc shows: where /proc is an ancestor namespace's, as `unshare --pid`
// without a /proc of its own leaves it, it could name none of them, and would wait for the first for good.
TEST_F(Jobs, ADaemonWhoseProcShowsAnotherNamespaceRefusesToStart) {
  if (!requireUserNamespace("A namespace of process ids whose /proc is its parent's")) return;
  Command command = installation.command({"qmjobd", "-d"});
  // One that did start would never end: it goes with the namespace.
  std::vector<std::string> prefix = {"timeout", "-s", "KILL", "20", "unshare", "--pid", "--fork", "--kill-child", "--"};
  if (!isRoot()) prefix.insert(prefix.begin() + 5, "--map-current-user");
  command.arguments.insert(command.arguments.begin(), prefix.begin(), prefix.end());
  const Captured start = capture(command);
  EXPECT_EQ(start.status, 1);
  EXPECT_THAT(start.errors,
              HasSubstr("The job daemon needs /proc to show the processes of its pid namespace. Exiting qmjobd\n"));
  EXPECT_FALSE(std::filesystem::exists(paths::installed("logs/QMjobd.log")));
}

/// The processes of the session that have not ended.
std::vector<pid_t> sessionMembers(pid_t session) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto process = text::toNumber<pid_t>(entry.path().filename().native());
    const auto known = process ? stateOf(*process) : std::nullopt;
    if (known && known->session == session && known->state != "Z") members.push_back(*process);
  }
  return members;
}

/// Ends what a test has left running, such as the steps of a build that has lost its build-job.
///
/// Once a group has no process left, its id may go to a process of another test, which becomes the leader of a group
/// of that id as build-job does; and a busy suite starts processes enough to come round to it. So a group is ended only
/// while its id is not another process's.
class Leftovers {
 public:
  Leftovers() = default;
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;
  ~Leftovers() {
    for (const ProcessIdentity& leader : leaders_) {
      if (const auto now = identify(leader.pid); now && *now != leader) continue;
      ::kill(-leader.pid, SIGKILL);
      // What left the group, as fakeroot's daemon does, stays in the session that qmjobd gave build-job.
      for (const pid_t member : sessionMembers(leader.pid)) ::kill(member, SIGKILL);
    }
  }

  /// While the leader of the group runs.
  void addGroup(pid_t group) {
    if (const auto leader = identify(group)) leaders_.push_back(*leader);
  }

 private:
  std::vector<ProcessIdentity> leaders_;
};

/// A process that works under fakeroot, and the key that fakeroot's daemon passes on to it.
struct UnderFakeroot {
  pid_t process;
  long key;
};

/// One of these that works under fakeroot, if any does. Root's builds need no fakeroot.
std::optional<UnderFakeroot> underFakeroot(const std::vector<pid_t>& processes) {
  constexpr std::string_view kKey = "FAKEROOTKEY=";
  for (const pid_t process : processes) {
    std::string environment;
    try {
      environment = readFile(text::cat("/proc/", process, "/environ"));
    } catch (const std::system_error&) {
      continue;
    }
    for (const auto& entry : text::words(environment, std::string_view("\0", 1))) {
      if (!entry.starts_with(kKey)) continue;
      if (const auto key = text::toNumber<long>(std::string_view(entry).substr(kKey.size()))) {
        return UnderFakeroot{process, *key};
      }
    }
  }
  return std::nullopt;
}

/// The System V queues and semaphore of fakeroot's daemon of the key, which gives them that key and the two after it:
/// those that the process sees, whose step may keep them in a namespace of its own, or else those that the test sees.
std::vector<std::string> fakerootObjects(long key, std::optional<pid_t> seenBy = std::nullopt) {
  const auto tableOf = [&](std::string_view kind) {
    const std::string table = text::cat("/proc/sysvipc/", kind);
    if (!seenBy || std::filesystem::read_symlink(text::cat("/proc/", *seenBy, "/ns/ipc")) ==
                       std::filesystem::read_symlink("/proc/self/ns/ipc")) {
      return readFile(table);
    }
    std::vector<std::string> enter = {"nsenter", "-t", text::cat(*seenBy), "-i"};
    if (!isRoot()) enter.insert(enter.end(), {"-U", "--preserve-credentials"});
    enter.insert(enter.end(), {"cat", table});
    return capture({.arguments = enter}).output;
  };
  std::vector<std::string> found;
  for (const char* kind : {"msg", "sem"}) {
    std::istringstream table(tableOf(kind));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      long first = 0;
      std::istringstream(line) >> first;
      if (first >= key && first <= key + 2) found.push_back(line);
    }
  }
  return found;
}

TEST_F(Jobs, ABuildKilledWhileNoDaemonWaitsTakesItsStepsWithItAndTheNextDaemonRecordsItFailed) {
  // The fill script writes in the job's folder from a child of its own, for good, and names its build-job first.
  writeFile(installation.root() / "fill", R"sh(sh -c 'echo $$ $(readlink /proc/self/ns/pid) >"$QMROOT/build-job"
    while :; do echo >>written; sleep 0.01; done')sh");
  replaceProgram("bin/jobfill", R"sh(cat "$QMROOT/fill")sh");
  addJobs("1");
  ChildProcess& daemon = installation.start("qmjobd");
  send("1", 32, 1, {JobPlatform::Linux, {BuildKind::Lightweight}});
  const std::filesystem::path written = jobFolder(1) / "written";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(written); })) << installation.logOf("qmjobd");
  // build-job leads the session of its own that qmjobd gives it, and the group of its steps.
  const std::string named = readFile(installation.root() / "build-job");
  const pid_t buildJob = buildJobOf(named).value();
  Leftovers leftovers;
  leftovers.addGroup(buildJob);
  EXPECT_FALSE(BuildLock::takeIfFree(1)) << "build-job holds its job's folder";
  // Anyone but root writes the tree under fakeroot, whose daemon then runs too, and keeps its System V objects in the
  // namespace of its step.
  const auto fakerooted = underFakeroot(sessionMembers(buildJob));
  ASSERT_EQ(fakerooted.has_value(), !isRoot());
  if (fakerooted) {
    EXPECT_EQ(fakerootObjects(fakerooted->key, fakerooted->process).size(), 3u);
  }

  daemon.stop(SIGKILL);
  ::kill(buildJob, SIGKILL);
  ASSERT_TRUE(eventually([&] { return hasEnded(buildJob); }));
  EXPECT_TRUE(BuildLock::takeIfFree(1)) << "build-job alone holds the folder";
  // Steps without a namespace of their own outlive it, until the next daemon ends them by their mark.
  const bool confined = stepsConfined(named);
  if (confined) {
    EXPECT_TRUE(eventually([&] { return sessionMembers(buildJob).empty(); })) << "its steps end with it";
  }
  EXPECT_EQ(sql("SELECT type, desc FROM actions WHERE object = 1 ORDER BY id"), "job.request|start\njob.build|start");

  installation.start("qmjobd");
  const std::string reason = "build-job ended while no job daemon waited for it";
  EXPECT_TRUE(eventually([&] {
    return installation.logOf("qmjobd").find("Recorded job 1 as failed: " + reason) != std::string::npos;
  })) << installation.logOf("qmjobd");
  EXPECT_THAT(sessionMembers(buildJob), IsEmpty()) << (confined ? "with a namespace" : "without one");
  // Nor did fakeroot's objects outlive the namespace of the step, or, without one, its daemon.
  if (fakerooted) {
    EXPECT_THAT(fakerootObjects(fakerooted->key), IsEmpty());
  }
  EXPECT_EQ(sql("SELECT type, desc, newval, user FROM actions WHERE object = 1 ORDER BY id DESC LIMIT 1"),
            "job.build|error|" + reason + "|quillmor");
}

TEST_F(Jobs, TheNextDaemonRecordsAsFailedABuildThatEndedBeforeItRecordedItsStart) {
  // The real build-job, which first tells who it is.
  std::filesystem::rename(paths::installed("sbin/build-job"), paths::installed("sbin/build-job.real"));
  replaceBuildJob(R"sh(echo $$ >"$QMROOT/build-job"; exec "$0.real" "$@")sh");
  // Job 3 has been built, and is built again by hand.
  addJobs("2, 3, 4");
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.build', 'start', 3, 1), ('job.build', 'finish', 3, "
      "2)");
  BuildLock::take(3);
  writeFile(jobFolder(3) / "image.cgz", "the image");
  // Another program's write: each build-job takes its folder, and waits to record the start.
  sql("BEGIN IMMEDIATE");
  ChildProcess& daemon = installation.start("qmjobd");
  send("2", 32, 1, {JobPlatform::Linux, {BuildKind::Lightweight}});
  ChildProcess rebuild(installation.command({"build-job", "-j", "3", "-t", "1", "-o", "1", "-m", "b"}));
  ASSERT_TRUE(eventually([] { return !BuildLock::takeIfFree(2) && !BuildLock::takeIfFree(3); }))
      << installation.logOf("qmjobd");
  const pid_t buildJob = std::stoi(readFile(installation.root() / "build-job"));
  daemon.stop(SIGKILL);
  ::kill(buildJob, SIGKILL);
  rebuild.stop(SIGKILL);
  ASSERT_TRUE(eventually([&] { return hasEnded(buildJob); }));
  sql("COMMIT");
  EXPECT_EQ(readFile(jobFolder(3) / "image.cgz"), "the image");

  // Job 4 waits in the queue meanwhile, and the next daemon runs it after it has looked.
  replaceBuildJob("");
  send("4", 32, 1, {JobPlatform::Linux, {BuildKind::Lightweight}});
  installation.start("qmjobd");
  const std::string reason = "build-job ended before it recorded the start of the build";
  EXPECT_TRUE(eventually([&] { return installation.logOf("qmjobd").find("Dequeued job 4") != std::string::npos; }))
      << installation.logOf("qmjobd");
  EXPECT_THAT(installation.logOf("qmjobd"), HasSubstr("Recorded job 2 as failed: " + reason));
  EXPECT_EQ(sql("SELECT object, desc, newval FROM actions ORDER BY id"),
            "3|start|\n3|finish|\n2|error|" + reason + "\n4|error|build-job terminated with exit code 127");
}

TEST_F(Jobs, TheNextDaemonWaitsForABuildThatHasNotYetTakenItsFolderAndStartsNoOther) {
  // The real build-job, whose first run stops before it has done anything, as a busy machine may hold it.
  std::filesystem::rename(paths::installed("sbin/build-job"), paths::installed("sbin/build-job.real"));
  replaceBuildJob(R"sh(
    if mkdir "$QMROOT/held" 2>/dev/null; then echo $$ >"$QMROOT/build-job"; kill -STOP $$; fi
    exec "$0.real" "$@")sh");
  replaceProgram("bin/jobfill", R"sh(echo "${1#--jobID=}" >>"$QMROOT/runs")sh");
  addJobs("1");
  ChildProcess& daemon = installation.start("qmjobd");
  send("1", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});
  const auto held = [&]() -> std::optional<pid_t> {
    const auto pid = text::toNumber<pid_t>(text::trim(readFile(installation.root() / "build-job")));
    const auto known = pid ? stateOf(*pid) : std::nullopt;
    return known && known->state == "T" ? pid : std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(installation.root() / "build-job") && held(); }))
      << installation.logOf("qmjobd");
  const pid_t buildJob = *held();
  Leftovers leftovers;
  leftovers.addGroup(buildJob);
  daemon.stop(SIGKILL);

  installation.start("qmjobd");
  const auto logged = [&](std::string_view line) {
    return installation.logOf("qmjobd").find(line) != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return logged("Took up job 1"); })) << installation.logOf("qmjobd");
  ::kill(buildJob, SIGCONT);
  ASSERT_TRUE(eventually([&] { return logged("Dequeued job 1") && hasEnded(buildJob); }))
      << installation.logOf("qmjobd");
  EXPECT_EQ(readFile(installation.root() / "runs"), "1\n");
  EXPECT_EQ(sql("SELECT type, desc FROM actions WHERE object = 1 ORDER BY id"),
            "job.request|start\njob.request|finish");
}

/// The lines of a file that the test's programs append to, which may not be there yet.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines = text::split(readFileIfThere(file).value_or(""), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST_F(Jobs, AFailureThatWaitsToBeRecordedIsNeverLaidOnALaterBuildOfItsJob) {
  // Each fill notes its build-job, and runs until the test lets it end.
  const std::filesystem::path fills = installation.root() / "fills";
  replaceProgram("bin/jobfill", R"sh(
    build_job >>"$QMROOT/fills"
    until [ -e "$QMROOT/go" ]; do sleep 0.01; done)sh");
  addJobs("3");
  refuseErrors();
  installation.start("qmjobd");
  send("3", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});
  ASSERT_TRUE(eventually([&] { return linesOf(fills).size() == 1; })) << installation.logOf("qmjobd");
  Leftovers leftovers;
  const pid_t killed = buildJobOf(linesOf(fills)[0]).value();
  leftovers.addGroup(killed);
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(eventually([&] { return logged("Cannot record job 3 as failed yet"); })) << installation.logOf("qmjobd");

  // Then a build of the job run by hand holds the folder, and has recorded its start, when the repository takes errors
  // again. The daemon's next look comes within 30 s, and finds the folder held, which says nothing of who holds it.
  ChildProcess byHand(installation.command({"build-job", "-j", "3", "-t", "1", "-o", "1", "-m", "d"}));
  ASSERT_TRUE(eventually([&] { return linesOf(fills).size() == 2; }));
  leftovers.addGroup(buildJobOf(linesOf(fills)[1]).value());
  refuseErrors(false);
  EXPECT_TRUE(eventually([&] { return logged("The folder of job 3 is held"); }, 40s)) << installation.logOf("qmjobd");
  writeFile(installation.root() / "go", "");
  EXPECT_EQ(byHand.wait(), 0);
  EXPECT_TRUE(eventually([&] { return logged("A later build of job 3 has begun"); })) << installation.logOf("qmjobd");
  EXPECT_THAT(installation.logOf("qmjobd"),
              HasSubstr("A later build of job 3 has begun, so the failure of the one before is not recorded: "
                        "build-job terminated by signal 9\n"));
  EXPECT_EQ(sql("SELECT desc FROM actions WHERE object = 3 ORDER BY id"), "start\nstart\nfinish");
}

TEST_F(Jobs, AFailureWhoseFolderAnotherProgramHoldsIsRecordedWithItsOwnReasonOnceTheFolderIsFree) {
  // Job 1 was built, and finished. Its next build-job takes the folder, as the real one does, starts a step, which
  // carries the build's mark, and stops before it records anything.
  addJobs("1");
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1), ('job.build', 'finish', 1, "
      "2)");
  std::string mark;
  for (const auto& [name, value] : BuildLock::take(1).mark().stepEnvironment())
    mark += text::cat(name, "='", value, "' ");
  replaceBuildJob(text::cat("exec 3<", shellWord(jobFolder(1)), R"sh(
    flock 3
    env )sh",
                            mark, R"sh(sleep 600 3<&- &
    echo $$ >"$QMROOT/build-job"
    kill -STOP $$)sh"));
  ChildProcess& daemon = installation.start("qmjobd");
  send("1");
  pid_t buildJob = 0;
  ASSERT_TRUE(eventually([&] {
    buildJob =
        text::toNumber<pid_t>(text::trim(readFileIfThere(installation.root() / "build-job").value_or(""))).value_or(0);
    return buildJob > 0 && isStopped(buildJob);
  })) << installation.logOf("qmjobd");
  Leftovers leftovers;
  leftovers.addGroup(buildJob);

  // Another program waits for the folder, as an upgrade does, and takes it as the build-job is killed, before the
  // daemon looks.
  ChildProcess holder({{"flock", jobFolder(1).native(), "sh", "-c",
                        R"sh(touch "$QMROOT/held"; until [ -e "$QMROOT/go" ]; do sleep 0.01; done)sh"}});
  ASSERT_TRUE(eventually([&] { return !threadsWaitingIn(holder.pid(), SYS_flock).empty(); }));
  ::kill(daemon.pid(), SIGSTOP);
  ::kill(buildJob, SIGKILL);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(installation.root() / "held"); }));
  ::kill(daemon.pid(), SIGCONT);
  EXPECT_TRUE(eventually([&] { return logged("The folder of job 1 is held"); })) << installation.logOf("qmjobd");
  // The job leaves the queue as its failure is kept, just after the line.
  EXPECT_TRUE(eventually([&] { return heldList().find("\nfailed ") != std::string::npos; })) << heldList();
  EXPECT_EQ(sql("SELECT desc FROM actions WHERE object = 1 ORDER BY id"), "start\nfinish");

  writeFile(installation.root() / "go", "");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_TRUE(eventually([&] { return logged("Recorded job 1 as failed: build-job terminated by signal 9\n"); }))
      << installation.logOf("qmjobd");
  EXPECT_FALSE(logged("A later build"));
  EXPECT_THAT(sessionMembers(buildJob), IsEmpty()) << "what the build left has ended";
  EXPECT_EQ(sql("SELECT desc, newval FROM actions WHERE object = 1 ORDER BY id"),
            "start|\nfinish|\nerror|build-job terminated by signal 9");
  EXPECT_TRUE(eventually([&] { return heldList() == kListHeading; })) << heldList();
}

TEST_F(Jobs, TheNextDaemonRecordsTheFailuresThatTheLastOneKeptOrBuildsAgainAJobWhoseBuildNeverBegan) {
  // The real build-job, whose run for job 6 first stops before it has done anything; the fill of job 7 runs for good.
  std::filesystem::rename(paths::installed("sbin/build-job"), paths::installed("sbin/build-job.real"));
  replaceBuildJob(R"sh(
    if [ "$2" = 6 ] && mkdir "$QMROOT/held" 2>/dev/null; then echo $$ >"$QMROOT/build-job"; kill -STOP $$; fi
    exec "$0.real" "$@")sh");
  replaceProgram("bin/jobfill", R"sh(
    echo "${1#--jobID=}" >>"$QMROOT/runs"
    [ "${1#--jobID=}" = 7 ] || exit 0
    build_job >"$QMROOT/build-job.new"; mv "$QMROOT/build-job.new" "$QMROOT/build-job"
    until [ -e "$QMROOT/go" ]; do sleep 0.01; done)sh");
  const std::filesystem::path runs = installation.root() / "runs", buildJob = installation.root() / "build-job";
  addJobs("6, 7");
  refuseErrors();
  installation.start("qmjobd");
  send("6", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});
  send("7", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});
  Leftovers leftovers;
  const auto killWhen = [&](std::string_view job, const std::function<bool(pid_t)>& held) {
    pid_t killed = 0;
    ASSERT_TRUE(eventually([&] {
      killed = buildJobOf(readFileIfThere(buildJob).value_or("")).value_or(0);
      return killed > 0 && held(killed);
    })) << installation.logOf("qmjobd");
    leftovers.addGroup(killed);
    std::filesystem::remove(buildJob);
    ::kill(killed, SIGKILL);
    // The job leaves the list as its failure is kept there.
    ASSERT_TRUE(eventually([&] {
      return logged(text::cat("Cannot record job ", job, " as failed yet")) && logged(text::cat("Dequeued job ", job));
    })) << installation.logOf("qmjobd");
  };
  // Killed before it takes its folder, and then in its fill.
  ASSERT_NO_FATAL_FAILURE(killWhen("6", isStopped));
  ASSERT_NO_FATAL_FAILURE(killWhen("7", [&](pid_t) { return linesOf(runs) == std::vector<std::string>{"7"}; }));
  installation.stop("qmjobd");
  refuseErrors(false);
  // A copy of job 6's message, which the service never sends, is the one that the last daemon took.
  send("6", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});

  installation.start("qmjobd");
  EXPECT_TRUE(eventually([&] {
    return sql("SELECT desc FROM actions WHERE object = 6 ORDER BY id") == "start\nfinish";
  })) << installation.logOf("qmjobd");
  EXPECT_THAT(installation.logOf("qmjobd"),
              AllOf(HasSubstr("The build of job 6 whose failure the last job daemon kept never began, so the job is "
                              "built again.\n"),
                    HasSubstr("Recorded job 7 as failed: build-job terminated by signal 9\n"),
                    HasSubstr("Dropped job 6, which the last job daemon had taken already.\n")));
  EXPECT_EQ(linesOf(runs), (std::vector<std::string>{"7", "6"})) << "each job was filled once";
  EXPECT_EQ(sql("SELECT desc, newval FROM actions WHERE object = 7 ORDER BY id"),
            "start|\nerror|build-job terminated by signal 9");
  EXPECT_TRUE(eventually([&] { return heldList() == kListHeading; })) << heldList();
}

TEST_F(Jobs, AFailureOfAJobThatIsGoneIsDroppedWithOneLine) {
  replaceBuildJob("exit 1");
  writeFile(paths::installed("var/qmjobd.queue"), "waiting 1 1 1 999\n");
  installation.start("qmjobd");
  ASSERT_TRUE(eventually([&] { return logged("Dequeued job 999"); })) << installation.logOf("qmjobd");
  EXPECT_THAT(installation.logOf("qmjobd"),
              HasSubstr("Cannot record job 999 as failed, so it is not looked at again: 9QMJobInfo:getFromDatabase: "
                        "No such job ID\n"));
  EXPECT_EQ(heldList(), kListHeading);
}

/// The command under strace, with its options, in a session of its own, and what strace shows of it in `output`.
/// LeakSanitizer cannot look at a process that is traced, and the sanitizers would make the folder of their reports
/// with a mkdir of their own, which strace would count: a traced run reports on its standard error.
Command traced(Command command, const std::vector<std::string>& options, const std::string& output = "/dev/null") {
  std::vector<std::string> tracer = {"strace", "-qq", "-o", output};
  tracer.insert(tracer.end(), options.begin(), options.end());
  command.arguments.insert(command.arguments.begin(), tracer.begin(), tracer.end());
  command.environment["ASAN_OPTIONS"] += ":detect_leaks=0";
  command.environment["LSAN_OPTIONS"] = "";
  command.environment["UBSAN_OPTIONS"] = "";
  command.newSession = true;
  return command;
}

/// qmjobd under strace, which ends with it.
class TracedJobDaemon {
 public:
  TracedJobDaemon(const Installation& installation, const std::vector<std::string>& options)
      : logFile_(installation.root() / "traced.log"),
        traceFile_(installation.root() / "strace.out"),
        log_(FileDescriptor::open(logFile_, O_WRONLY | O_CREAT | O_APPEND, 0600)),
        tracer_(command(installation, options)) {}
  TracedJobDaemon(const TracedJobDaemon&) = delete;
  TracedJobDaemon& operator=(const TracedJobDaemon&) = delete;

  std::optional<pid_t> pid() const { return traceeOf(tracer_.pid()); }
  /// Whether strace has stopped it with the signal that it injects. /proc would show the moment at which strace stops
  /// it at each call alike ("t"), which a busy machine draws out.
  bool isHeld() const { return stoppedAfter().has_value(); }
  /// Resumes it from a stop that strace has caused, if it is in one.
  void resume() const {
    resumed_ = stopsOf(traceLines());
    if (const auto daemon = pid()) ::kill(*daemon, SIGCONT);
  }
  /// The call that strace shows last before it stopped the daemon, while the daemon stays stopped there. strace writes
  /// that it has stopped only once it has, so a SIGCONT sent then resumes it from that stop and no other. The trace
  /// ends with a stop that it has been resumed from until its next call, which a busy machine draws out: that stop is
  /// none, or a second SIGCONT would resume it from the next.
  std::optional<std::string> stoppedAfter() const {
    const auto lines = traceLines();
    // The output ends with a line end.
    if (lines.size() < 2 || lines[lines.size() - 2] != kStop || stopsOf(lines) <= resumed_) return std::nullopt;
    const auto call = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const auto& line) { return !line.empty() && !line.starts_with("--- "); });
    return call == lines.rend() ? std::string() : *call;
  }
  /// Resumes it from the stop that stoppedAfter() shows, if it is in one.
  void resumeFromStop() const {
    if (stoppedAfter()) resume();
  }
  /// Whether it is in a stop after the call, with the result; resumed from any other stop, so that a poll of this keeps
  /// it at the first such. The stop that it resumes is the one that it has looked at: one that comes after the look,
  /// as a busy machine lets one come, is looked at by the next poll.
  bool stoppedAfter(std::string_view call, std::string_view result) const {
    const auto stop = stoppedAfter();
    if (!stop) return false;
    if (stop->starts_with(call) && stop->ends_with(result)) return true;
    resume();
    return false;
  }
  std::string log() const { return readFile(logFile_); }
  bool logged(std::string_view line) const { return log().find(line) != std::string::npos; }
  /// Polls until the condition holds, or the daemon has ended, for 30 s at most; whether the condition held.
  bool reaches(const std::function<bool()>& condition) const {
    return tracer_.reaches(condition, std::chrono::seconds(30));
  }

 private:
  Command command(const Installation& installation, const std::vector<std::string>& options) const {
    Command command = traced(installation.command({"qmjobd", "-d"}), options, traceFile_);
    command.output = command.errors = log_.get();
    return command;
  }

  static constexpr std::string_view kStop = "--- stopped by SIGSTOP ---";
  std::vector<std::string> traceLines() const { return text::split(readFileIfThere(traceFile_).value_or(""), '\n'); }
  static std::size_t stopsOf(const std::vector<std::string>& lines) {
    return static_cast<std::size_t>(std::ranges::count(lines, kStop));
  }

  std::filesystem::path logFile_;
  std::filesystem::path traceFile_;
  FileDescriptor log_;
  // Left by its tracer, the daemon would go on: the test ends the whole session.
  OwnSession tracer_;
  /// How many of the trace's stops it has been resumed from.
  mutable std::size_t resumed_ = 0;
};

/// The list of a daemon that started job 5, whose build-job was that process.
void writeStartedBy(const ProcessIdentity& process) {
  writeFile(paths::installed("var/qmjobd.queue"),
            text::cat("started 1 1 0 5 ", process.pid, ' ', process.startTime, ' ', process.boot, '\n'));
}

TEST_F(Jobs, TheNextDaemonLeavesTheBuildThatItWaitsForToRecordItsOwnStartAndEnd) {
  // The build-job that the last daemon started for job 5 has not yet begun, and its fill runs until the test lets it
  // end.
  replaceProgram("bin/jobfill", R"sh(
    [ "${1#--jobID=}" = 5 ] || exit 0
    touch "$QMROOT/filling"
    until [ -e "$QMROOT/go" ]; do sleep 0.01; done)sh");
  addJobs("5, 6");
  Command held = installation.command({"build-job", "-j", "5", "-t", "1", "-o", "1", "-m", "d"});
  held.arguments.insert(held.arguments.begin(), {"sh", "-c", R"(kill -STOP $$; exec "$@")", "sh"});
  held.newSession = true;
  ChildProcess buildJob(held);
  Leftovers leftovers;
  leftovers.addGroup(buildJob.pid());
  ASSERT_TRUE(eventually([&] { return isStopped(buildJob.pid()); }));
  writeStartedBy(*identify(buildJob.pid()));
  send("6", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});

  // Whatever first looks at the folder of job 5, which is not there yet, is held there: the daemon takes a message off
  // the kernel's queue only after it.
  const TracedJobDaemon daemon(installation,
                               {"-P", jobFolder(5), "-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP:when=1"});
  ASSERT_TRUE(daemon.reaches([&] { return daemon.isHeld() || daemon.logged("Queued job 6"); })) << daemon.log();
  // Meanwhile the build-job takes the folder and records its start.
  ::kill(buildJob.pid(), SIGCONT);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(installation.root() / "filling"); }));
  ASSERT_TRUE(daemon.reaches([&] {
    daemon.resume();
    return daemon.logged("Queued job 6");
  })) << daemon.log();
  writeFile(installation.root() / "go", "");
  ASSERT_TRUE(daemon.reaches([&] {
    daemon.resume();
    return daemon.logged("Dequeued job 6");
  })) << daemon.log();
  EXPECT_THAT(daemon.log(), Not(HasSubstr("Recorded job 5")));
  EXPECT_EQ(sql("SELECT desc FROM actions WHERE object = 5 ORDER BY id"), "start\nfinish");
}

TEST_F(Jobs, ABuildRunByHandThatBeginsWhileTheDaemonLooksAtItsJobIsNotTakenForEnded) {
  replaceBuildJob("exit 0");
  addJobs("1, 6");
  send("6", 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});
  // The daemon finds no folder of job 1, and is held just after.
  const TracedJobDaemon daemon(installation, {"-P", jobFolder(1), "-e", "trace=openat", "-e",
                                              "inject=openat:error=ENOENT:signal=SIGSTOP:when=1"});
  ASSERT_TRUE(daemon.reaches([&] { return daemon.isHeld() || daemon.logged("Queued job 6"); })) << daemon.log();
  // Meanwhile a build-job run by hand takes the folder and records its start.
  const BuildLock byHand = BuildLock::take(1);
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.build', 'start', 1, 1000)");
  ASSERT_TRUE(daemon.reaches([&] {
    daemon.resume();
    return daemon.logged("Queued job 6");
  })) << daemon.log();
  EXPECT_THAT(daemon.log(), Not(HasSubstr("Recorded job 1")));
  EXPECT_EQ(sql("SELECT desc FROM actions WHERE object = 1"), "start");
}

TEST_F(Jobs, TheNextDaemonWaitsForABuildJobThatItCannotYetLookAt) {
  replaceBuildJob("exit 0");
  addJobs("5");
  ChildProcess buildJob({{"sleep", "600"}});
  writeStartedBy(*identify(buildJob.pid()));
  // No descriptor is to spare at the first look, whose first open is that of the process's stat.
  const std::string stat = text::cat("/proc/", buildJob.pid(), "/stat");
  const TracedJobDaemon daemon(installation,
                               {"-P", stat, "-e", "trace=openat", "-e", "inject=openat:error=EMFILE:when=1"});
  ASSERT_TRUE(daemon.reaches([&] {
    return daemon.logged("The build of job 5, which an earlier job daemon started, still runs.") ||
           daemon.logged("Run job 5");
  })) << daemon.log();
  EXPECT_THAT(daemon.log(),
              HasSubstr(text::cat("Cannot look at process ", buildJob.pid(),
                                  ", the build-job of job 5 that the last job "
                                  "daemon started, so it is waited for, and looked at again: cannot open ",
                                  stat, ": Too many open files\n")));
  EXPECT_THAT(daemon.log(), Not(HasSubstr("Run job 5")));
  buildJob.stop(SIGKILL);
  EXPECT_TRUE(daemon.reaches([&] { return daemon.logged("Dequeued job 5.."); })) << daemon.log();
  EXPECT_THAT(daemon.log(), HasSubstr("The build of job 5 that the last job daemon started never began."));
}

TEST_F(Jobs, TheNextDaemonWaitsForTheBuildJobOfTheLastOneByItsIdWhereTheKernelRefusesPidfds) {
  replaceBuildJob("exit 0");
  addJobs("5");
  ChildProcess buildJob({{"sleep", "600"}});
  writeStartedBy(*identify(buildJob.pid()));
  // As a kernel before them, or a filter of system calls that predates them, answers.
  const TracedJobDaemon daemon(installation, {"-e", "inject=pidfd_open,pidfd_send_signal:error=ENOSYS"});
  ASSERT_TRUE(daemon.reaches([&] {
    return daemon.logged("The build of job 5, which an earlier job daemon started, still runs.") ||
           daemon.logged("Cannot look at process") || daemon.logged("Run job 5");
  })) << daemon.log();
  EXPECT_THAT(daemon.log(), HasSubstr("The build of job 5, which an earlier job daemon started, still runs."));
  EXPECT_THAT(daemon.log(), Not(HasSubstr("Run job 5")));
  buildJob.stop(SIGKILL);
  EXPECT_TRUE(daemon.reaches([&] { return daemon.logged("Dequeued job 5.."); })) << daemon.log();
}

TEST_F(Jobs, TheNextDaemonLeavesAloneBuildsThatAreLockingTheFolderThatTheyHaveMade) {
  replaceProgram("bin/jobfill", "exit 0");
  addJobs("7, 8");
  const auto madeFolders = [] {
    int made = 0;
    for (const auto& entry : std::filesystem::directory_iterator(jobFolder(7).parent_path())) {
      made += entry.path().filename().native().starts_with(".7.");
    }
    return made;
  };
  // Two runs of the real build-job for one new job, each stopped once it has made a folder, before it has locked it.
  std::vector<std::unique_ptr<ChildProcess>> tracers;
  std::vector<pid_t> builds;
  Leftovers leftovers;
  for (int run = 0; run < 2; ++run) {
    Command command = traced(installation.command({"build-job", "-j", "7", "-t", "1", "-o", "1", "-m", "d"}),
                             {"-e", "trace=mkdir", "-e", "inject=mkdir:signal=SIGSTOP:when=1"});
    const pid_t tracer = tracers.emplace_back(std::make_unique<ChildProcess>(command))->pid();
    leftovers.addGroup(tracer);
    // A traced process also stops now and then before it gets there, so the folders that the runs made tell.
    std::string seen;
    ASSERT_TRUE(eventually([&] {
      const auto build = traceeOf(tracer);
      const auto known = build ? stateOf(*build) : std::nullopt;
      seen = text::cat("run ", run, ": state ", known ? known->state : "gone", ", folders ", madeFolders());
      if (!known || known->state != "t" || madeFolders() != run + 1) return false;
      builds.push_back(*build);
      return true;
    })) << seen;
  }

  // A job that the daemon runs once it has looked.
  send("8");
  installation.start("qmjobd");
  ASSERT_TRUE(eventually([&] { return installation.logOf("qmjobd").find("Dequeued job 8") != std::string::npos; }))
      << installation.logOf("qmjobd");
  EXPECT_THAT(installation.logOf("qmjobd"), Not(HasSubstr("Recorded job 7")));
  // The second finds the folder that the first has made, and takes it once the first is done.
  // Until the injected stop has come, a SIGCONT is lost; so it is sent until the run ends.
  for (std::size_t run = 0; run < builds.size(); ++run) {
    EXPECT_TRUE(eventually([&] {
      ::kill(builds[run], SIGCONT);
      return !tracers[run]->running();
    }));
    EXPECT_EQ(tracers[run]->wait(), 0);
  }
  EXPECT_EQ(sql("SELECT type, desc FROM actions WHERE object = 7 ORDER BY id"),
            "job.request|start\njob.request|finish\njob.request|start\njob.request|finish");
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(jobFolder(7).parent_path())) {
    folders.push_back(entry.path().filename());
  }
  EXPECT_THAT(folders, testing::UnorderedElementsAre("7", "8"));
}

TEST_F(Jobs, AFailureIsRecordedBeforeTheFolderIsLetGoToABuildByHandThatWaitsForIt) {
  // The daemon's build of job 1 is killed while the test holds the folder, and its failure waits. Every flock and close
  // of the folder stops the daemon just after it.
  replaceProgram("bin/jobfill", "exit 0");
  replaceBuildJob(R"sh(echo $$ >"$QMROOT/build-job"; exec sleep 600)sh");
  addJobs("1");
  const TracedJobDaemon daemon(installation, {"-P", jobFolder(1), "-e", "trace=flock,close", "-e",
                                              "inject=flock:signal=SIGSTOP", "-e", "inject=close:signal=SIGSTOP"});
  send("1");
  pid_t buildJob = 0;
  ASSERT_TRUE(daemon.reaches([&] {
    buildJob =
        text::toNumber<pid_t>(text::trim(readFileIfThere(installation.root() / "build-job").value_or(""))).value_or(0);
    return buildJob > 0;
  })) << daemon.log();
  std::optional<BuildLock> held = BuildLock::take(1);
  ::kill(buildJob, SIGKILL);
  ASSERT_TRUE(daemon.reaches([&] {
    daemon.resumeFromStop();
    return daemon.logged("The folder of job 1 is held") && heldList().find("\nfailed ") != std::string::npos;
  })) << daemon.log();

  // Once the test lets go, the daemon's next look takes the folder, and is held there; a build by hand then waits for
  // the folder.
  held.reset();
  ASSERT_TRUE(daemon.reaches([&] { return daemon.stoppedAfter("flock(", " = 0"); })) << daemon.log();
  ChildProcess byHand(installation.command({"build-job", "-j", "1", "-t", "1", "-o", "1", "-m", "d"}));
  ASSERT_TRUE(eventually([&] { return !threadsWaitingIn(byHand.pid(), SYS_flock).empty(); }));

  // The daemon goes on until it has let the folder go, and is held again; the build by hand meanwhile takes the folder
  // and runs to its end.
  daemon.resume();
  ASSERT_TRUE(daemon.reaches([&] { return daemon.stoppedAfter("close(", " = 0"); })) << daemon.log();
  EXPECT_EQ(byHand.wait(), 0);
  EXPECT_TRUE(daemon.reaches([&] {
    daemon.resumeFromStop();
    return daemon.logged("Recorded job 1 as failed: build-job terminated by signal 9\n");
  })) << daemon.log();
  EXPECT_EQ(sql("SELECT desc FROM actions WHERE object = 1 ORDER BY id"), "error\nstart\nfinish")
      << "the build by hand has the last word";
}

/// How a job daemon ends while builds wait behind a running one.
enum class End { Stopped, Killed, PowerCut };

class Ends : public Jobs, public testing::WithParamInterface<End> {};

TEST_P(Ends, TheNextDaemonRunsEveryJobThatTheLastOneHeldInOrderAndOnce) {
  // Each fill notes its job, and that of job 1 runs until the test lets it end.
  replaceProgram("bin/jobfill", R"sh(
    job=${1#--jobID=}
    echo "$job" >>"$QMROOT/runs"
    [ "$job" = 1 ] || exit 0
    build_job >"$QMROOT/build-job.new"; mv "$QMROOT/build-job.new" "$QMROOT/build-job"
    until [ -e "$QMROOT/go" ]; do sleep 0.01; done
    echo "1 ended" >>"$QMROOT/runs")sh");
  constexpr int kJobs = 10;
  addJobs("1, 2, 3, 4, 5, 6, 7, 8, 9, 10");
  ChildProcess& daemon = installation.start("qmjobd");
  for (int job = 1; job <= kJobs; ++job) send(text::cat(job), 32, 0, {JobPlatform::Linux, {BuildKind::Lightweight}});
  const auto logged = [&](std::string_view line) {
    return installation.logOf("qmjobd").find(line) != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] {
    return logged("Queued job 10.") && std::filesystem::exists(installation.root() / "build-job");
  })) << installation.logOf("qmjobd");
  const pid_t buildJob = buildJobOf(readFile(installation.root() / "build-job")).value();
  Leftovers leftovers;
  leftovers.addGroup(buildJob);

  const bool powerCut = GetParam() == End::PowerCut;
  daemon.stop(GetParam() == End::Stopped ? SIGTERM : SIGKILL);
  if (powerCut) {
    ::kill(-buildJob, SIGKILL);
    ASSERT_EQ(::msgctl(queue, IPC_RMID, nullptr), 0);
    ASSERT_TRUE(eventually([] { return BuildLock::takeIfFree(1).has_value(); }));
  }
  installation.start("qmjobd");
  // The build that the last daemon started still runs, unless the power cut ended it, and the next waits for it.
  if (!powerCut) {
    ASSERT_TRUE(
        eventually([&] { return logged("The build of job 1, which an earlier job daemon started, still runs."); }));
  }
  writeFile(installation.root() / "go", "");
  ASSERT_TRUE(eventually([&] { return logged("Dequeued job 10."); })) << installation.logOf("qmjobd");

  std::string runs = powerCut ? "1\n" : "1\n1 ended\n",
              actions = powerCut ? "1|start\n1|error\n" : "1|start\n1|finish\n";
  for (int job = 2; job <= kJobs; ++job) {
    runs += text::cat(job, '\n');
    actions += text::cat(job, "|start\n", job, "|finish\n");
  }
  EXPECT_EQ(readFile(installation.root() / "runs"), runs);
  EXPECT_EQ(sql("SELECT object, desc FROM actions ORDER BY id") + '\n', actions);
  EXPECT_EQ(heldList(), kListHeading);
}

std::string nameOf(const testing::TestParamInfo<End>& end) {
  constexpr std::array kNames = {"Stopped", "Killed", "PowerCut"};
  return kNames[static_cast<int>(end.param)];
}

INSTANTIATE_TEST_SUITE_P(, Ends, testing::Values(End::Stopped, End::Killed, End::PowerCut), nameOf);

/// The loop in the test's process, on the test's clock.
class Loop : public Jobs {
 protected:
  Loop() {
    replaceBuildJob("exec sleep 600");
    addJobs("1, 2, 5");
    QMLoggerSetTargetFile(logPath);
  }

  ~Loop() override {
    if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      waitFor(child);
    }
    QMLoggerSetTargetFile("");
  }

  /// What the pass logs, without the process id and time at the head of each line, and with the build's process id
  /// as PID. A line may be long, and the stamp is cut off without a regular expression, whose matcher recurses.
  std::string passAt(std::time_t now) {
    writeFile(logPath, "");
    const std::regex build(text::cat("(Process|id) ", child, "\\b"));
    // Made at the first pass, it takes up what the last daemon held as the test has left it.
    // The test's own children are none of the builds'.
    if (!loop) {
      loop.emplace(
          repository(), false, [this] { return fork(); }, [] { return std::vector<std::string>(); });
      loop->serve(queue);
    }
    pause = loop->pass(now);
    std::string log;
    for (const std::string& line : text::split(readFile(logPath), '\n')) {
      if (!line.empty()) log += line.substr(line.find("] ") + 2) + '\n';
    }
    return std::regex_replace(log, build, "$1 PID");
  }

  /// As passAt, where the test runs among the machine's processes: the look rightly names others of the user's that
  /// are closed to it too, such as a sudo of a test beside it that runs again as root, which are left out, also once
  /// they have ended, as a sudo does a moment later. All that the test starts runs in its process group.
  std::string passAmongOthersAt(std::time_t now) {
    std::string kept;
    for (const std::string& line : text::split(passAt(now), '\n')) {
      constexpr std::string_view kProcess = ": process ";
      const auto named = line.find(kProcess);
      const auto words = named == std::string::npos || !line.starts_with("Passed over ")
                             ? std::vector<std::string>()
                             : text::words(line.substr(named + kProcess.size()));
      const auto process = words.empty() ? std::nullopt : text::toNumber<pid_t>(words.front());
      if (!line.empty() && (!process || ::getpgid(*process) == ::getpgrp())) kept += line + '\n';
    }
    return kept;
  }

  /// Leaves the build for the loop to reap.
  void awaitEnd(int signal = 0) const {
    ::kill(child, signal);
    siginfo_t info;
    ::waitid(P_PID, child, &info, WEXITED | WNOWAIT);
  }

  /// The line of the first job of the list once its build-job is the last child.
  std::string startedLine(std::string_view job) const {
    return text::cat("started ", job, ' ', child, ' ', identify(child)->startTime, ' ', bootId(), '\n');
  }

  pid_t fork() {
    errno = EAGAIN;
    child = canFork ? ::fork() : -1;
    if (child > 0 && endsAfterFork) throw std::runtime_error("the daemon ends");
    if (child > 0 && afterFork) afterFork();
    return child;
  }

  const std::string logPath = installation.root() / "log";
  bool canFork = true;
  /// As a daemon that is killed as soon as it has forked.
  bool endsAfterFork = false;
  /// What befalls the daemon once it has forked.
  std::function<void()> afterFork;
  pid_t child = 0;
  std::chrono::milliseconds pause{};
  std::optional<JobLoop> loop;
};

TEST_F(Loop, WatchesALongBuildAndFindsItsEndWithoutASignal) {
  const std::string alive = "Children might exist (waitpid got 0) none died.  (Queue Length 2 )\n";
  send("1");
  send("2");
  EXPECT_EQ(passAt(1000), "Queued job 1.. Queue size now 1\nRun job 1. Queue size now 1\n");
  EXPECT_EQ(passAt(1000), "Queued job 2.. Queue size now 2\n");
  EXPECT_EQ(pause, 0ms);
  EXPECT_EQ(passAt(1030), "");
  EXPECT_EQ(pause, 20ms);
  EXPECT_EQ(passAt(1031), alive);
  EXPECT_EQ(passAt(1120), alive);
  EXPECT_EQ(passAt(1121), "Job process id PID has been running  for 121 seconds.  (Queue Length 2 )\n");
  EXPECT_EQ(passAt(1122), "");
  EXPECT_EQ(passAt(1540), alive + "Job process id PID has been running  for 540 seconds.  (Queue Length 2 )\n");

  awaitEnd(SIGKILL);
  EXPECT_EQ(passAt(1570), "");
  EXPECT_EQ(passAt(1571),
            "Normal job child process end: Process PID: terminated by signal 9 (Queue Length 2 )\n"
            "Recorded job 1 as failed: build-job terminated by signal 9\n"
            "Expected child finished, but not signaled? Dequeued job 1.  elapsed time 571 seconds.   Queue size now 1\n"
            "Run job 2. Queue size now 1\n");

  // The first job has raised the bar for the second.
  EXPECT_THAT(passAt(1571 + 600), Not(HasSubstr("has been running")));
  EXPECT_THAT(passAt(1571 + 601), HasSubstr("has been running  for 601 seconds."));
  EXPECT_THAT(passAt(20'000'000), HasSubstr("Jobd fork time multiple Calculation breaking down!  Job  has been"));
}

TEST_F(Loop, KeepsAJobUntilItCanForkButNotOneWhoseProgramIsMissing) {
  replaceBuildJob("");
  canFork = false;
  send("5");
  EXPECT_THAT(passAt(1000), HasSubstr("jobd fork() failed Resource temporarily unavailable\n"));
  EXPECT_EQ(pause, 1s);
  onChildSignal(SIGCHLD);
  EXPECT_THAT(passAt(1040), Not(HasSubstr("Dequeued")));

  canFork = true;
  EXPECT_EQ(passAt(1041), "Run job 5. Queue size now 1\n");
  awaitEnd();
  onChildSignal(SIGCHLD);
  EXPECT_EQ(passAt(1043),
            "Normal job child process end: Process PID: terminated with exit code 127 (Queue Length 1 )\n"
            "Recorded job 5 as failed: build-job terminated with exit code 127\n"
            "Dequeued job 5..  elapsed time 2 seconds.   Queue size now 0\n");
}

TEST_F(Loop, RecordsAsFailedABuildThatEndedOtherwiseWithoutRecordingItsEnd) {
  replaceBuildJob(R"sh(test "$2" = 1)sh");
  addJobs("3, 4, 6");
  // Job 4's build records its own failure, and job 6 has only an earlier build's finish.
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'finish', 6, 999)");
  for (const char* id : {"1", "3", "4", "6"}) {
    send(id);
    passAt(1000);
    if (std::string_view(id) == "4") {
      sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.build', 'error', 4, 1)");
    }
    awaitEnd();
    onChildSignal(SIGCHLD);
    passAt(1001);
  }
  EXPECT_EQ(sql("SELECT object, type, desc, newval, user FROM actions WHERE user IS NOT NULL ORDER BY id"),
            "3|job.build|error|build-job terminated with exit code 1|quillmor\n"
            "6|job.build|error|build-job terminated with exit code 1|quillmor");
}

TEST_F(Loop, RecordsAsFailedTheBuildsOfAnEarlierDaemonOnceTheyHaveEnded) {
  // Job 1 has been built once and has started again; job 2 has finished, and the build of job 5 still runs. The builds
  // of jobs 3 and 4 have taken their folders and recorded nothing, and that of job 4 still runs. Job 6 waits in the
  // queue.
  addJobs("3, 4, 6");
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1), "
      "('job.request', 'finish', 1, 2), ('job.request', 'start', 1, 3), ('job.request', 'start', 2, 1), "
      "('job.build', 'finish', 2, 2), ('job.request', 'start', 5, 1)");
  BuildLock::take(3);
  std::optional<BuildLock> running = BuildLock::take(5), unrecorded = BuildLock::take(4);
  const std::string unseen = " as failed: build-job ended while no job daemon waited for it\n";
  const std::string unstarted = " as failed: build-job ended before it recorded the start of the build\n";
  const auto stillRuns = [](int job) {
    return text::cat("The build of job ", job, ", which this job daemon did not start, still runs.\n");
  };
  EXPECT_EQ(passAt(1000), text::cat("Recorded job 1", unseen, "Recorded job 3", unstarted, stillRuns(4), stillRuns(5)));
  EXPECT_EQ(passAt(1029), "");
  running.reset();
  unrecorded.reset();
  EXPECT_EQ(passAt(1029), "");
  EXPECT_EQ(passAt(1030), text::cat("Recorded job 4", unstarted, "Recorded job 5", unseen));
  EXPECT_EQ(passAt(1060), "");
  EXPECT_EQ(sql("SELECT object FROM actions WHERE desc = 'error'"), "1\n3\n4\n5");
}

TEST_F(Loop, TakesUpWhatTheLastDaemonHeldFirstWaitsForItsBuildAndRunsEachJobOnce) {
  // The last daemon started job 1, whose build still runs. Job 2 has a folder and has recorded nothing, as if a build
  // had been stopped before it. Job 5 had been kept, but not yet taken off the kernel's queue.
  std::optional<BuildLock> earlier = BuildLock::take(1);
  BuildLock::take(2);
  const std::filesystem::path held = paths::installed("var/qmjobd.queue");
  writeFile(held, "started 2 3 1 1\nwaiting 2 3 1 2\nwaiting 2 3\nwaiting 2 3 1 5\n");
  send("5");
  send("6");
  EXPECT_EQ(passAt(1000), text::cat("Passed over line 3 of ", held.native(), ", which names no job: waiting 2 3\n",
                                    "Took up job 1, whose build the last job daemon started.. Queue size now 1\n"
                                    "Took up job 2.. Queue size now 2\n"
                                    "Took up job 5.. Queue size now 3\n"
                                    "The build of job 1, which an earlier job daemon started, still runs.\n"
                                    "Dropped job 5, which the last job daemon had taken already.\n"));
  EXPECT_EQ(passAt(1001), "Queued job 6.. Queue size now 4\n");
  EXPECT_EQ(heldList(),
            text::cat(kListHeading, "started 2 3 1 1\nwaiting 2 3 1 2\nwaiting 2 3 1 5\nwaiting 2 3 1 6\n"));

  earlier.reset();
  EXPECT_EQ(passAt(1002),
            "Dequeued job 1, whose build the last job daemon started.   Queue size now 3\n"
            "Recorded job 1 as failed: build-job ended before it recorded the start of the build\n"
            "Run job 2. Queue size now 3\n");
  EXPECT_EQ(heldList(), text::cat(kListHeading, startedLine("2 3 1 2"), "waiting 2 3 1 5\nwaiting 2 3 1 6\n"));
  EXPECT_EQ(sql("SELECT object FROM actions"), "1");
  EXPECT_EQ(::msgrcv(queue, nullptr, 0, 0, IPC_NOWAIT | MSG_NOERROR), -1) << "the kernel's queue is empty";
}

// The jobs of a move of the queue that was cut short come after those that the last daemon held, each once, also where
// a daemon that kept them ended before the move's file went; the copies that the move put on the queue are dropped, and
// said to be the move's, whoever held the job. Only what was not held already counts as taken up.
TEST_F(Loop, TakesUpTheJobsOfAMoveAfterThoseThatTheLastDaemonHeldAndRunsEachOnce) {
  writeFile(paths::installed("var/qmjobd.queue"), "waiting 2 3 1 1\nwaiting 2 3 1 3\n");
  send("2");
  send("3");
  send("5");
  const auto moved = [](std::string_view id) {
    JobQueueMessage message{JobPlatform::Linux, {BuildKind::Standard, 1}};
    id.copy(message.body.jobID.data(), id.size());
    return message;
  };
  loop.emplace(
      repository(), false, [this] { return fork(); }, [] { return std::vector<std::string>(); });
  EXPECT_EQ(loop->takeUpMoved({moved("1"), moved("2"), moved("3")}), 1U);
  EXPECT_EQ(loop->takeUpMoved({moved("1"), moved("2")}), 0U) << "a restart before the move's file went";
  loop->serve(queue);
  EXPECT_EQ(heldList(), text::cat(kListHeading, "waiting 2 3 1 1\nwaiting 2 3 1 3\nwaiting 1 2 1 2\n"));
  const std::string move =
      ", which a move of the job queue had put on the queue and which was taken up from that move "
      "already.\n";
  EXPECT_EQ(passAt(1000), text::cat("Dropped job 2", move, "Run job 1. Queue size now 3\n"));
  EXPECT_EQ(passAt(1001), text::cat("Dropped job 3", move));
  EXPECT_EQ(passAt(1002), "Queued job 5.. Queue size now 4\n");
  EXPECT_EQ(heldList(),
            text::cat(kListHeading, startedLine("2 3 1 1"), "waiting 2 3 1 3\nwaiting 1 2 1 2\nwaiting 2 3 1 5\n"));
}

// Only what was on the queue as the daemon started can be a copy of what it took up: a job that it took up, from its
// list or from a move, and that somebody asks for again later, is built again.
TEST_F(Loop, BuildsAgainAJobThatItTookUpWhenItIsAskedForLater) {
  replaceBuildJob("");
  writeFile(paths::installed("var/qmjobd.queue"), "waiting 2 3 1 1\nwaiting 2 3 1 2\n");
  send("1");
  EXPECT_EQ(passAt(1000),
            "Took up job 1.. Queue size now 1\nTook up job 2.. Queue size now 2\n"
            "Dropped job 1, which the last job daemon had taken already.\n"
            "Run job 1. Queue size now 2\n");
  send("1");
  send("2");
  awaitEnd();
  onChildSignal(SIGCHLD);
  EXPECT_EQ(passAt(1001),
            "Normal job child process end: Process PID: terminated with exit code 127 (Queue Length 2 )\n"
            "Recorded job 1 as failed: build-job terminated with exit code 127\n"
            "Dequeued job 1..  elapsed time 1 seconds.   Queue size now 1\n"
            "Queued job 1.. Queue size now 2\n"
            "Run job 2. Queue size now 2\n");
  EXPECT_EQ(passAt(1002), "Queued job 2.. Queue size now 3\n");
  EXPECT_EQ(heldList(), text::cat(kListHeading, startedLine("2 3 1 2"), "waiting 2 3 1 1\nwaiting 2 3 1 2\n"));
}

/// The last daemon started job 5, whose build-job was that process. A daemon of the last release named no boot.
std::string startedBy(const ProcessIdentity& process, bool lastRelease = false) {
  return text::cat("started 1 2 0 5 ", process.pid, ' ', process.startTime, lastRelease ? "" : " " + process.boot,
                   '\n');
}

TEST_F(Loop, PassesOverLinesAndMessagesThatNameNoJobOfTheRepository) {
  // None is an id that the service stores and sends: it writes a positive 32-bit id in decimal.
  const std::string ids[] = {"x", "-1", "0", "05", "2147483648", "1e3", "\x01\xfe"};
  std::string list = text::cat(kListHeading, "waiting 2 3 1 1\n");
  std::string passedOver, dropped;
  int line = 3;
  // The log shows a line as far as it can carry it.
  const auto passOver = [&](std::string_view text, std::string_view shown, std::string_view why = "names no job") {
    list += text;
    passedOver += text::cat("Passed over line ", line++, " of ", paths::installed("var/qmjobd.queue").native(),
                            ", which ", why, ": ", shown, '\n');
  };
  for (const std::string& id : ids) {
    const std::string text = text::cat("waiting 2 3 1 ", id);
    passOver(text + '\n', id.starts_with('\x01') ? "waiting 2 3 1 \\x01\\xfe" : text);
    send(id);
    dropped += text::cat("Dropped a message of job ", pathToUrl(id), ", which is no job id.\n");
  }
  const std::string longLine = text::cat("waiting 2 3 1 ", std::string(1 << 20, '7'));
  passOver(longLine + '\n', text::cat(longLine.substr(0, 80), "... (", longLine.size(), " bytes)"));
  for (const std::string_view text : {"waiting 2 3 1", "waiting 2 3 1 2 1000 1700000000 1", "started 2 3 1"}) {
    passOver(text::cat(text, '\n'), text);
  }
  // A list is replaced whole, so a line without its end is none that the daemon wrote.
  passOver("waiting 2 3 1 5", "waiting 2 3 1 5", "has no line end");
  writeFile(paths::installed("var/qmjobd.queue"), list);

  std::string log = text::cat(passedOver, "Took up job 1.. Queue size now 1\n");
  log += dropped.substr(0, dropped.find('\n') + 1) + "Run job 1. Queue size now 1\n";
  EXPECT_EQ(passAt(1000), log);
  for (std::size_t message = 1; message < std::size(ids); ++message) {
    EXPECT_EQ(passAt(1000), text::split(dropped, '\n')[message] + '\n');
  }
  EXPECT_EQ(heldList(), text::cat(kListHeading, startedLine("2 3 1 1")));
}

TEST_F(Loop, LeavesTheJobsInTheKernelsQueueAndStartsNoneWhileItCannotKeepThem) {
  const auto waiting = [&] {
    msqid_ds state{};
    ::msgctl(queue, IPC_STAT, &state);
    return state.msg_qnum;
  };
  send("1");
  send("2");
  passAt(1000);
  passAt(1000);
  // Even root cannot put a file in the place of a folder.
  const std::filesystem::path held = paths::installed("var/qmjobd.queue");
  std::filesystem::remove(held);
  std::filesystem::create_directory(held);
  send("5");
  awaitEnd(SIGKILL);
  onChildSignal(SIGCHLD);
  const pid_t first = child;
  const std::string log = passAt(1010);
  EXPECT_THAT(log, StartsWith("Normal job child process end: Process PID: terminated by signal 9"));
  EXPECT_THAT(log, HasSubstr(text::cat(
                       "Recorded job 1 as failed: build-job terminated by signal 9\nCannot keep the jobs in ",
                       held.native(), ", so no job leaves the kernel's queue, and none starts, until they can be: ")));
  EXPECT_THAT(log, EndsWith("\nDequeued job 1..  elapsed time 10 seconds.   Queue size now 1\n"));
  EXPECT_THAT(log, Not(HasSubstr("Run job")));
  EXPECT_EQ(pause, 1s) << "it rests";
  EXPECT_EQ(passAt(1011), "") << "it has said why";
  EXPECT_EQ(child, first) << "no build has started";
  EXPECT_EQ(waiting(), 1u);

  std::filesystem::remove(held);
  EXPECT_EQ(passAt(1012), text::cat("The jobs are kept in ", held.native(),
                                    " again.\nQueued job 5.. Queue size now 2\nRun job 2. Queue size now 2\n"));
  EXPECT_EQ(heldList(), text::cat(kListHeading, startedLine("2 3 1 2"), "waiting 2 3 1 5\n"));
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(Loop, ABuildJobThatTheListCannotNameOrThatCannotBeLetGoNeverBeginsAndItsJobStaysFirst) {
  const std::filesystem::path held = paths::installed("var/qmjobd.queue"), ran = installation.root() / "ran";
  replaceBuildJob(text::cat("touch ", shellWord(ran)));
  // What befalls the daemon once it has forked, and what it logs.
  const std::pair<std::function<void()>, std::string> befallings[] = {
      // The list takes the job, and no longer its build-job.
      {[&] {
         std::filesystem::remove(held);
         std::filesystem::create_directory(held);
       },
       text::cat("Cannot keep the jobs in ", held.native())},
      // Whatever keeps the daemon from reading /proc/PID/stat, the child can be named only until it has been reaped.
      {[&] {
         ::kill(child, SIGKILL);
         waitFor(child);
       },
       "Cannot name the build-job of job 5 in the list, so it never begins: process "},
      {[&] { awaitEnd(SIGKILL); }, "Cannot let the build-job of job 5 begin: Broken pipe\n"},
  };
  send("5");
  for (const auto& [befall, logged] : befallings) {
    afterFork = befall;
    EXPECT_THAT(passAt(1000), HasSubstr("Run job 5. Queue size now 1\n" + logged));
    EXPECT_EQ(pause, 1s);
    EXPECT_EQ(::kill(child, 0), -1) << logged << "the child has ended, and been reaped";
    EXPECT_FALSE(std::filesystem::exists(ran)) << logged;

    afterFork = nullptr;
    std::filesystem::remove(held);
    EXPECT_THAT(passAt(1001), EndsWith("Run job 5. Queue size now 1\n")) << logged;
    EXPECT_EQ(heldList(), text::cat(kListHeading, startedLine("2 3 1 5"))) << logged;
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ran); })) << logged;
    std::filesystem::remove(ran);
    awaitEnd();
    onChildSignal(SIGCHLD);
    EXPECT_THAT(passAt(1002), HasSubstr("Dequeued job 5.."));
    send("5");
  }
}

TEST_F(Loop, ABuildJobThatWaitsToBeLetGoHoldsNoDescriptorOfTheDaemonsButItsStandardStreams) {
  // As the daemon holds it.
  const FileDescriptor lock = FileDescriptor::open(paths::installed("var/qmjobd.lock"), O_RDWR | O_CREAT, 0640);
  std::vector<std::string> kept;
  afterFork = [&] {
    ASSERT_TRUE(eventually([&] { return !threadsWaitingIn(child, SYS_recvfrom).empty(); }));
    for (const auto& entry : std::filesystem::directory_iterator(text::cat("/proc/", child, "/fd"))) {
      const std::string descriptor = entry.path().filename();
      if (std::stoi(descriptor) > STDERR_FILENO) kept.push_back(std::filesystem::read_symlink(entry.path()));
    }
  };
  // Where close_range is refused, by a kernel that lacks it or by a filter of system calls, the child closes what
  // /proc/self/fd lists, and where that cannot be read either, every descriptor up to the limit. The list fails at the
  // seek to its start, which only the child makes: the test reads directories to see that the child waits.
  for (const std::vector<std::string>& faults :
       {std::vector<std::string>{},
        {"-e", "inject=close_range:error=ENOSYS"},
        {"-e", "inject=close_range:error=EPERM", "-e", "inject=lseek:error=EIO"}}) {
    const std::string refused = text::join(faults, " ");
    kept.clear();
    send("5");
    {
      // Each close stopped by strace, closing up to a limit as high as some containers set would take minutes.
      rlimit limit{};
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
      const rlimit saved = limit;
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
      std::optional<InjectedFaults> injected;
      if (!faults.empty()) {
        std::vector<std::string> options = {"-f", "-e", "trace=close_range,lseek"};
        options.insert(options.end(), faults.begin(), faults.end());
        injected.emplace(options);
      }
      EXPECT_THAT(passAt(1000), HasSubstr("Run job 5.")) << refused;
      ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    ASSERT_EQ(kept.size(), 1u) << refused << text::join(kept, "\n");
    EXPECT_THAT(kept[0], StartsWith("socket:"));
    awaitEnd(SIGKILL);
    onChildSignal(SIGCHLD);
    EXPECT_THAT(passAt(1001), HasSubstr("Dequeued job 5..")) << refused;
  }
}

/// While it lives, the standard error of this process, and so of the build-jobs that the loop forks, goes to the file.
class ErrorsTo {
 public:
  explicit ErrorsTo(const std::filesystem::path& file) : saved_(::dup(STDERR_FILENO)) {
    const FileDescriptor errors = FileDescriptor::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::fflush(stderr);
    ::dup2(errors.get(), STDERR_FILENO);
  }
  ErrorsTo(const ErrorsTo&) = delete;
  ErrorsTo& operator=(const ErrorsTo&) = delete;
  ~ErrorsTo() {
    std::fflush(stderr);
    ::dup2(saved_.get(), STDERR_FILENO);
  }

 private:
  FileDescriptor saved_;
};

TEST_F(Loop, ABuildJobThatCannotCloseTheDaemonsDescriptorsSaysWhyAndItsJobIsRecordedAsFailed) {
  const std::filesystem::path errors = installation.root() / "errors";
  send("5");
  {
    const ErrorsTo redirected(errors);
    const InjectedFaults injected({"-f", "-e", "trace=close_range,getdents64,prlimit64", "-e",
                                   "inject=close_range:error=ENOSYS", "-e", "inject=getdents64:error=EIO", "-e",
                                   "inject=prlimit64:error=EPERM"});
    EXPECT_THAT(passAt(1000), EndsWith("Run job 5. Queue size now 1\n"));
    awaitEnd();
  }
  EXPECT_THAT(readFile(errors),
              HasSubstr("The build-job of job 5 cannot begin, and ends once it is let go: cannot close the descriptors "
                        "from 4 on: close_range: Function not implemented; /proc/self/fd: Input/output error; the "
                        "limit of open files: Operation not permitted\n"));
  onChildSignal(SIGCHLD);
  const std::string log = passAt(1001);
  EXPECT_THAT(log, HasSubstr("Process PID: terminated with exit code 127"));
  EXPECT_THAT(log, HasSubstr("Recorded job 5 as failed: build-job terminated with exit code 127\n"));
  EXPECT_THAT(log, HasSubstr("Dequeued job 5.."));
  EXPECT_EQ(sql("SELECT desc FROM actions WHERE object = 5"), "error");
}

const std::string kTookUpStarted = "Took up job 5, whose build the last job daemon started.. Queue size now 1\n";
const std::string kStillRuns = "The build of job 5, which an earlier job daemon started, still runs.\n";

TEST_F(Loop, StartsAgainAJobWhoseBuildNeverBegan) {
  const std::filesystem::path held = paths::installed("var/qmjobd.queue");
  const std::string again =
      "The build of job 5 that the last job daemon started never began.\nRun job 5. Queue size now 1\n";
  const auto startedAgain = [&](const std::string& list) {
    writeFile(held, list);
    loop.reset();
    EXPECT_EQ(passAt(1000), kTookUpStarted + again) << list;
    EXPECT_THAT(readFile(held), EndsWith("\n" + startedBy(*identify(child)))) << "it names the new build-job";
    ::kill(child, SIGKILL);
    waitFor(child);
  };
  // A power cut ended the build-job before it took the job's folder, or it has ended by now; its id may have gone to
  // another process or to a thread of one meanwhile, which no pidfd opens, or come round again after a reboot. The
  // list of a daemon of the release before the last names no build-job.
  ChildProcess ended({{"sleep", "600"}});
  const ProcessIdentity endedBuild = *identify(ended.pid());
  ended.stop(SIGKILL);
  const ProcessIdentity us = *identify(::getpid());
  const ProcessIdentity lastBoot{us.pid, us.startTime, "d5c7b2a4-0f3e-4b8e-9a61-3c2d1e0f9b87"};
  const SecondThread thread;
  for (const std::string& list : std::vector<std::string>{
           startedBy(endedBuild), startedBy(endedBuild, true), startedBy({us.pid, us.startTime + 1, us.boot}),
           startedBy({thread.id(), 123456, us.boot}), startedBy(*identify(thread.id())), startedBy(lastBoot),
           "started 1 2 0 5\n"}) {
    startedAgain(list);
  }

  // One that still runs is waited for, also as a daemon of the last release named it, and if it ends before it takes
  // the folder, the job is started again.
  for (const bool lastRelease : {false, true}) {
    ChildProcess living({{"sleep", "600"}});
    writeFile(held, startedBy(*identify(living.pid()), lastRelease));
    loop.reset();
    EXPECT_EQ(passAt(1000), kTookUpStarted + kStillRuns) << lastRelease;
    EXPECT_EQ(passAt(1100), "");
    living.stop(SIGKILL);
    EXPECT_EQ(passAt(1101), again);
    ::kill(child, SIGKILL);
    waitFor(child);
  }
}

TEST_F(Loop, ABuildJobBeginsOnlyOnceTheListNamesIt) {
  const std::filesystem::path held = paths::installed("var/qmjobd.queue"), named = installation.root() / "named";
  const std::string name = shellWord(named), made = shellWord(named.native() + ".new");
  replaceBuildJob(
      text::cat("grep -c \" $$ \" ", shellWord(held), " >", made, "\nmv ", made, ' ', name, "\nexec sleep 600"));
  send("5");
  passAt(1000);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(named); }));
  EXPECT_EQ(readFile(named), "1\n");
  ::kill(child, SIGKILL);
  waitFor(child);

  // The next daemon starts the job again, and ends before it has named the new build-job, which never begins.
  std::filesystem::remove(named);
  replaceBuildJob(text::cat("touch ", shellWord(named)));
  loop.reset();
  endsAfterFork = true;
  EXPECT_THROW(passAt(1001), std::runtime_error);
  EXPECT_EQ(waitFor(child), 127);
  EXPECT_FALSE(std::filesystem::exists(named));
  EXPECT_THAT(readFile(held), EndsWith("\nwaiting 2 3 1 5\n"));
}

TEST_F(Loop, RecordsAsFailedABuildOfTheLastDaemonThatBeganWhileItWasWaitedForAndEndedWithoutSayingSo) {
  ChildProcess buildJob({{"sleep", "600"}});
  writeFile(paths::installed("var/qmjobd.queue"), startedBy(*identify(buildJob.pid())));
  EXPECT_EQ(passAt(1000), kTookUpStarted + kStillRuns);
  std::optional<BuildLock> folder = BuildLock::take(5);
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 5, 1001)");
  EXPECT_EQ(passAt(1030), "");
  buildJob.stop(SIGKILL);
  folder.reset();
  EXPECT_EQ(passAt(1031),
            "Dequeued job 5, whose build the last job daemon started.   Queue size now 0\n"
            "Recorded job 5 as failed: build-job ended while no job daemon waited for it\n");
}

TEST_F(Loop, TakesABuildWhoseFolderCannotBeLookedAtForOneThatRunsAndLooksAgainAtTheNextPass) {
  // The build-job that the last daemon started for job 5 has ended, and job 2 waits behind it. The build of job 1,
  // which an earlier daemon started, has recorded its start. Neither folder can be opened: a file is in its place.
  ChildProcess ended({{"sleep", "600"}});
  const ProcessIdentity endedBuild = *identify(ended.pid());
  ended.stop(SIGKILL);
  writeFile(paths::installed("var/qmjobd.queue"), startedBy(endedBuild) + "waiting 2 3 1 2\n");
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1)");
  for (const int job : {1, 5}) writeFile(jobFolder(job), "");
  const auto cannotTell = [](int job) {
    return text::cat("Cannot tell whether the build of job ", job,
                     " still runs, so it is taken as running, and looked at again: cannot open ",
                     jobFolder(job).native(), ": Not a directory\n");
  };
  EXPECT_EQ(passAt(1000),
            text::cat(kTookUpStarted, "Took up job 2.. Queue size now 2\n", cannotTell(5), cannotTell(1)));
  EXPECT_EQ(passAt(1001), "") << "once for a run of failures";
  EXPECT_EQ(passAt(1030), "");

  // Then job 5's folder is held, and job 1's is free.
  for (const int job : {1, 5}) std::filesystem::remove(jobFolder(job));
  BuildLock::take(1);
  std::optional<BuildLock> running = BuildLock::take(5);
  EXPECT_EQ(passAt(1031), kStillRuns);
  running.reset();
  EXPECT_EQ(passAt(1032),
            "Dequeued job 5, whose build the last job daemon started.   Queue size now 1\n"
            "Recorded job 1 as failed: build-job ended while no job daemon waited for it\n"
            "Recorded job 5 as failed: build-job ended before it recorded the start of the build\n"
            "Run job 2. Queue size now 1\n");
}

TEST_F(Loop, LooksAgainAtABuildOfAnEarlierDaemonWhoseFailureItCannotYetRecord) {
  // The build of job 1, which an earlier daemon started, has ended without recording its end, and the repository
  // refuses the daemon's writes.
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1)");
  sql("CREATE TEMP TRIGGER refused BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  const std::string refused = "Cannot record job 1 as failed yet, so it is looked at again: ";
  EXPECT_THAT(passAt(1000), HasSubstr(refused));
  EXPECT_THAT(passAt(1030), Not(HasSubstr(refused))) << "once for a run of failures";
  sql("DROP TRIGGER refused");
  EXPECT_EQ(passAt(1060), "Recorded job 1 as failed: build-job ended while no job daemon waited for it\n");
  EXPECT_EQ(sql("SELECT object FROM actions WHERE desc = 'error'"), "1");
}

TEST_F(Loop, RecordsTheFailureOfItsOwnBuildOnceTheRepositoryTakesIt) {
  send("1");
  passAt(1000);
  sql("CREATE TEMP TRIGGER refused BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  awaitEnd(SIGKILL);
  onChildSignal(SIGCHLD);
  // The repository's own words are on the line that says what could not be done.
  const std::string refused = "Cannot record job 1 as failed yet, so it is looked at again:  line=612 err=19, ";
  EXPECT_THAT(passAt(1010), HasSubstr(refused + "the disk is full\n"));
  EXPECT_THAT(passAt(1030), Not(HasSubstr(refused))) << "once for a run of refusals";
  sql("DROP TRIGGER refused");
  EXPECT_EQ(passAt(1059), "");
  EXPECT_EQ(passAt(1060), "Recorded job 1 as failed: build-job terminated by signal 9\n");
  EXPECT_EQ(passAt(1090), "");
  EXPECT_EQ(sql("SELECT object, newval FROM actions WHERE desc = 'error'"), "1|build-job terminated by signal 9");
}

TEST_F(Loop, LeavesAJobWhoseFailureWaitsToBeRecordedToABuildThatStartedSince) {
  // A build of job 1 by hand, begun after the daemon's own failed, which took no folder: it has made the folder, and
  // has recorded its start or nothing, and either still holds the folder at the next look or was killed. Held, the
  // folder says nothing of who holds it, and the failure waits.
  struct Case {
    bool holds;
    bool recordsStart;
  };
  const std::string later =
      "A later build of job 1 has begun, so the failure of the one before is not recorded: "
      "build-job terminated by signal 9\n";
  const std::string failed = "\nfailed 2 3 1 1 - 0 - file://build-job%20terminated%20by%20signal%209\n";
  std::time_t now = 1000;
  for (const auto& [holds, recordsStart] : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    send("1");
    passAt(now);
    sql("CREATE TEMP TRIGGER refused BEFORE INSERT ON actions BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    awaitEnd(SIGKILL);
    onChildSignal(SIGCHLD);
    EXPECT_THAT(passAt(now + 10), HasSubstr("Cannot record job 1 as failed yet"));
    EXPECT_THAT(heldList(), EndsWith(failed));
    sql("DROP TRIGGER refused");
    std::optional<BuildLock> byHand = BuildLock::take(1);
    if (recordsStart) sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1)");
    if (holds) {
      EXPECT_EQ(passAt(now + 30),
                "The folder of job 1 is held, so the failure of its build waits until it is free: "
                "build-job terminated by signal 9\n");
      EXPECT_THAT(heldList(), EndsWith(failed));
      ++now;
    }
    byHand.reset();
    EXPECT_EQ(passAt(now + 30), later + "Recorded job 1 as failed: " +
                                    (recordsStart ? "build-job ended while no job daemon waited for it\n"
                                                  : "build-job ended before it recorded the start of the build\n"))
        << holds << recordsStart;
    EXPECT_EQ(heldList(), kListHeading) << holds << recordsStart;
    EXPECT_EQ(sql("SELECT count(*) FROM actions WHERE newval = 'build-job terminated by signal 9'"), "0");
    sql("DELETE FROM actions");
    std::filesystem::remove_all(jobFolder(1));
    now += 30;
  }
}

TEST_F(Loop, RecordsAFailureWhoseFolderAnotherProgramHeldOnceItIsFreeAndEndsWhatTheBuildLeft) {
  // The look for what the build left looks at every process of the user, and root's meets any that is held inside an
  // exec elsewhere on the machine.
  if (!aloneInNamespaces("Looking at every process", {.orHere = true})) return;
  // The build's step, which carries its mark, outlives it; and another program has taken the folder as the build-job
  // ended, as an upgrade that waited for it does.
  send("1");
  passAmongOthersAt(1000);
  std::optional<BuildLock> held = BuildLock::take(1);
  // Its steps had no process-id namespace of their own, which would have ended them with it.
  held->noteUnconfinedSteps();
  ChildProcess step({.arguments = {"sleep", "600"}, .environment = held->mark().stepEnvironment()});
  awaitEnd(SIGKILL);
  onChildSignal(SIGCHLD);
  EXPECT_THAT(passAmongOthersAt(1010),
              HasSubstr("The folder of job 1 is held, so the failure of its build waits until it is free: "
                        "build-job terminated by signal 9\n"));
  EXPECT_THAT(heldList(), HasSubstr("\nfailed "));
  EXPECT_FALSE(hasEnded(step.pid()));
  EXPECT_EQ(passAmongOthersAt(1011), "") << "the failure waits as long as the folder is held";
  held.reset();
  // The look comes at the next second while the folder is held.
  EXPECT_EQ(passAmongOthersAt(1012),
            text::cat("Ended what the build of job 1 left running: process ", step.pid(), " (sleep)\n",
                      "Recorded job 1 as failed: build-job terminated by signal 9\n"));
  EXPECT_TRUE(hasEnded(step.pid()));
  EXPECT_EQ(heldList(), kListHeading);
}

TEST_F(Loop, DropsTheFailureOfAJobThatIsGoneOnlyOnceWhatItsBuildLeftHasEnded) {
  // The look for what the build left looks at every process of the user, and root's meets any that is held inside an
  // exec elsewhere on the machine.
  if (!aloneInNamespaces("Looking at every process", {.orHere = true})) return;
  // The build's steps outlive it while another program holds the folder; and then the job is removed.
  send("1");
  passAmongOthersAt(1000);
  std::optional<BuildLock> held = BuildLock::take(1);
  held->noteUnconfinedSteps();
  const auto environment = held->mark().stepEnvironment();
  ChildProcess step({.arguments = {"sleep", "600"}, .environment = environment});
  ChildProcess other({.arguments = {"sleep", "600"}, .environment = environment});
  // Both are past their exec, so that one look finds both: one that a look finds inside its exec is ended by the
  // next, and named after the other.
  for (const pid_t process : {step.pid(), other.pid()}) {
    ASSERT_TRUE(eventually([&] {
      return shownOf(text::cat("/proc/", process, "/environ")).value_or("").find("QMBUILD=") != std::string::npos;
    }));
  }
  awaitEnd(SIGKILL);
  onChildSignal(SIGCHLD);
  EXPECT_THAT(passAmongOthersAt(1010), HasSubstr("The folder of job 1 is held"));
  sql("DELETE FROM jobs WHERE id = 1");

  const std::string gone = "Cannot record job 1 as failed";
  const std::string why = ": 9QMJobInfo:getFromDatabase: No such job ID\n";
  EXPECT_EQ(passAmongOthersAt(1011),
            gone +
                ", and its folder is held, so what its build left running is ended once the folder "
                "is free, and only then is its failure dropped" +
                why);
  EXPECT_EQ(passAmongOthersAt(1012), "") << "said once while the folder is held";
  EXPECT_THAT(heldList(), HasSubstr("\nfailed "));
  EXPECT_FALSE(hasEnded(step.pid()) || hasEnded(other.pid()));
  held.reset();
  EXPECT_EQ(passAmongOthersAt(1013),
            text::cat(gone, ", so it is not looked at again, once what its build left running is ended", why,
                      "Ended what the build of job 1 left running: process ", step.pid(), " (sleep), process ",
                      other.pid(), " (sleep)\n"));
  EXPECT_TRUE(hasEnded(step.pid()));
  EXPECT_TRUE(hasEnded(other.pid()));
  EXPECT_EQ(heldList(), kListHeading);
}

TEST_F(Loop, RecordsAKeptFailureOnlyOverWhatItsOwnBuildLeft) {
  // Job 1 was built once (records 11 and 12, dated long ago), and then by the build whose failure the last daemon kept,
  // which recorded what `since` holds. The line has the job's last record as that build started: 12, an id that no row
  // has, or `?` for one that could not be read.
  struct Case {
    std::string_view since;
    std::string_view atStart;
    bool recorded;
  };
  const Case cases[] = {
      {.since = ", (13, 'job.request', 'start'), (14, 'job.build', 'finish')",
       .atStart = "99999999999",
       .recorded = false},
      {.since = "", .atStart = "12", .recorded = true},
      {.since = ", (13, 'job.request', 'start')", .atStart = "12", .recorded = true},
      {.since = ", (13, 'job.request', 'start')", .atStart = "?", .recorded = true},
      {.since = ", (13, 'job.request', 'start'), (14, 'job.build', 'error')", .atStart = "?", .recorded = false},
  };
  for (const auto& [since, atStart, recorded] : cases) {
    const std::string trace = text::cat(atStart, since);
    loop.reset();
    sql("DELETE FROM actions");
    sql(text::cat(
        "INSERT INTO actions(id, type, desc) VALUES (11, 'job.request', 'start'), (12, 'job.build', 'finish')", since));
    sql("UPDATE actions SET object = 1, date = 1");
    writeFile(paths::installed("var/qmjobd.queue"),
              text::cat("failed 1 1 1 1 ", atStart, " ? ? file://build-job%20terminated%20by%20signal%209\n"));
    const std::string log = passAt(1000);
    EXPECT_EQ(log.find("Recorded job 1 as failed: build-job terminated by signal 9\n") != std::string::npos, recorded)
        << trace << '\n'
        << log;
    EXPECT_EQ(sql("SELECT count(*) FROM actions WHERE newval = 'build-job terminated by signal 9'"),
              recorded ? "1" : "0")
        << trace;
    EXPECT_EQ(heldList(), kListHeading) << trace;
  }
}

TEST_F(Loop, BuildsAgainInTheirOrderTheJobsOfKeptFailuresThatNeverBeganAndLogsAReasonAsItLogsALinePassedOver) {
  // The builds of jobs 5, 3 and 4, in that order, never took their folders. Job 999 is gone, and has a file where a
  // folder would be, through which nothing that its build left can be found. The build of job 1 took its folder, and
  // its reason was damaged: the log carries it in one line, cut.
  addJobs("3, 4");
  writeFile(jobFolder(999), "");
  BuildLock::take(1);
  const std::string reason = "first\r\nsecond" + std::string(100'000, 'x');
  std::string list;
  for (const char* job : {"5", "3", "4"}) list += text::cat("failed 1 2 0 ", job, " - 0 - file://x\n");
  list += text::cat("failed 1 2 0 999 - 1 - file://x\nfailed 1 2 0 1 - ? ? ", pathToUrl(reason), '\n');
  writeFile(paths::installed("var/qmjobd.queue"), list);
  const std::string shown = "first\\x0d\\x0asecond" + std::string(67, 'x') + "... (100013 bytes)\n";

  const std::string log = passAt(1000);
  EXPECT_THAT(log, HasSubstr("Took up the failure of job 1 that the last job daemon could not record yet: " + shown));
  EXPECT_THAT(log, HasSubstr("Recorded job 1 as failed: " + shown));
  EXPECT_THAT(log, HasSubstr(text::cat("Cannot record job 999 as failed, so it is not looked at again: "
                                       "9QMJobInfo:getFromDatabase: No such job ID. What its build left running cannot "
                                       "be ended: cannot open ",
                                       jobFolder(999).native(), ": Not a directory\n")));
  EXPECT_THAT(log, EndsWith("Run job 5. Queue size now 3\n"));
  EXPECT_EQ(heldList(), text::cat(kListHeading, startedLine("1 2 0 5"), "waiting 1 2 0 3\nwaiting 1 2 0 4\n"));
}

TEST_F(Loop, LooksAtEveryLookForBuildsThatNoDaemonWaitsForButNotAtTheJobsOfItsQueue) {
  // Job 5 is built, and job 2 waits behind it.
  send("5");
  send("2");
  passAt(1000);
  passAt(1000);
  // Meanwhile somebody runs a build-job of job 1 by hand, and one has left job 2 a folder and no records. Its build
  // will record its own progress.
  std::optional<BuildLock> byHand = BuildLock::take(1);
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1005)");
  BuildLock::take(2);
  const std::string alive = "Children might exist (waitpid got 0) none died.  (Queue Length 2 )\n";
  EXPECT_EQ(passAt(1030), "The build of job 1, which this job daemon did not start, still runs.\n");
  byHand.reset();
  EXPECT_EQ(passAt(1060), alive + "Recorded job 1 as failed: build-job ended while no job daemon waited for it\n");
  EXPECT_EQ(passAt(1090), "");
  EXPECT_EQ(sql("SELECT object FROM actions WHERE desc = 'error'"), "1");
}

TEST_F(Loop, LooksOnceAtTheFolderOfTheBuildThatItWaitedFor) {
  // The build-job that the last daemon started for job 5 took its folder and ended. A look at the folder by its path
  // would fail, which says nothing of the build.
  ChildProcess ended({{"sleep", "600"}});
  const ProcessIdentity endedBuild = *identify(ended.pid());
  ended.stop(SIGKILL);
  writeFile(paths::installed("var/qmjobd.queue"), startedBy(endedBuild));
  BuildLock::take(5);
  std::string log;
  {
    const InjectedFaults injected(
        {"-e", "trace=newfstatat,statx", "-e", "inject=newfstatat,statx:error=EIO", "-P", jobFolder(5).native()});
    ASSERT_NO_THROW(log = passAt(1000));
  }
  EXPECT_THAT(log, HasSubstr("Dequeued job 5, whose build the last job daemon started."));
  EXPECT_THAT(log, HasSubstr("Recorded job 5 as failed: build-job ended before it recorded the start of the build\n"));
}

TEST_F(Loop, EndsWhatEachBuildLeftWithoutWaitingForAProcessWhoseEnvironmentCannotBeRead) {
  // Any process may point its environment where nothing can be read.
  const std::filesystem::path said = installation.root() / "said";
  ChildProcess unreadable({.arguments = {buildPath("tests/support/unreadable-environment")},
                           .output = FileDescriptor::open(said, O_WRONLY | O_CREAT, 0644).get()});
  ASSERT_TRUE(eventually([&] { return readFile(said) == "ready\n"; }));
  // The builds of jobs 1 and 2, which an earlier daemon started, have ended; this daemon's build of job 5 is killed.
  sql("INSERT INTO actions(type, desc, object, date) VALUES ('job.request', 'start', 1, 1), "
      "('job.request', 'start', 2, 1)");
  for (const int job : {1, 2}) BuildLock::take(job);
  const std::string unseen = " as failed: build-job ended while no job daemon waited for it\n";
  EXPECT_EQ(passAt(1000), text::cat("Recorded job 1", unseen, "Recorded job 2", unseen));
  BuildLock::take(5);
  send("5");
  passAt(1030);
  awaitEnd(SIGKILL);
  onChildSignal(SIGCHLD);
  const std::string log = passAt(1031);
  EXPECT_THAT(log, HasSubstr("Recorded job 5 as failed: build-job terminated by signal 9\n"));
  EXPECT_THAT(log, Not(HasSubstr("does not end")));
  EXPECT_TRUE(unreadable.running());
}

TEST_F(Loop, GoesOnToTheNextJobWithoutWaitingForWhatAFailedBuildLeftThatCannotBeReadYetOrHasBeenMadeToEnd) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  addJobs("3");
  send("1");
  std::time_t now = 1000;
  passAt(now);
  // Each build's steps ran without a namespace, and left a process held by a file system that does not answer: inside
  // an exec, one that the build made to end and named as it failed, and one that nobody has; and in a read, its
  // environment as it was, one that somebody has made to end.
  const struct {
    int job;
    std::string_view next;
    bool inARead, madeToEnd;
  } cases[] = {{1, "2", false, true}, {2, "3", false, false}, {3, "5", true, true}};
  for (const auto& [job, next, inARead, madeToEnd] : cases) {
    // It holds one exec at a time.
    HeldExec held(installation.root() / text::cat("held", job));
    const std::string program = (held.folder() / "program").native();
    pid_t left = 0;
    {
      const BuildLock lock = BuildLock::take(job);
      lock.noteUnconfinedSteps();
      left = held.start({.arguments = inARead ? std::vector<std::string>{"dd", "of=/dev/null", "bs=4096", "skip=1",
                                                                         "count=1", "if=" + program}
                                              : std::vector<std::string>{program, "60"},
                         .environment = lock.mark().stepEnvironment(),
                         .directory = jobFolder(job).parent_path()})
                 .pid();
      ASSERT_TRUE(eventually([&] { return held.holds(left, inARead ? "dd" : "program"); }));
      if (madeToEnd) ::kill(left, SIGKILL);
    }
    send(next);
    passAt(++now);
    awaitEnd(SIGKILL);
    onChildSignal(SIGCHLD);
    const auto ended = std::chrono::steady_clock::now();
    const std::string log = passAt(++now);
    // Short of the look's patience, which it must not wait, and with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - ended, kLeftoverPatience - 1s) << job;
    const std::string why = inARead ? " (dd), which has been made to end\n"
                                    : text::cat(" (program), whose environment cannot be read yet",
                                                madeToEnd ? ", and which has been made to end\n" : "\n");
    EXPECT_THAT(log, HasSubstr(text::cat("Passed over while ending what the build of job ", job,
                                         " left running: process ", left, why)));
    EXPECT_THAT(log, HasSubstr(text::cat("Run job ", next, ".")));
  }
}

TEST(HeldJobs, KeepTheBuildJobOfTheFirstAndTheFailuresThatWaitToBeRecorded) {
  Installation installation;
  const std::deque<JobQueueEntry> jobs = {{1, 2, 0, "7"}, {2, 3, 1, "2147483647"}};
  const ProcessIdentity buildJob{123, 4567, "5b1d0e3c-7a2f-4c9d-8e6b-0f1a2b3c4d5e"};
  // Whatever its reason holds, a failure stays one line; its identity may not be known yet.
  const std::vector<UnrecordedFailure> failures = {
      {{1, 1, 1, "3"}, LastRecord(40), FailedBuildIdentity{true, 42}, "build-job terminated by signal 9"},
      {{2, 2, 0, "4"}, LastRecord(), FailedBuildIdentity{false, std::nullopt}, "two\nlines 100% "},
      {{1, 1, 1, "5"}, std::nullopt, std::nullopt, "build-job terminated with exit code 127"}};
  HeldJobs().keep(jobs, StartedBuild{buildJob}, failures);
  EXPECT_THAT(heldList(), EndsWith("\nfailed 1 1 1 3 40 1 42 file://build-job%20terminated%20by%20signal%209\n"
                                   "failed 2 2 0 4 - 0 - file://two%0Alines%20100%25%20\n"
                                   "failed 1 1 1 5 ? ? ? file://build-job%20terminated%20with%20exit%20code%20127\n"));
  const auto [held, kept] = HeldJobs().read();
  ASSERT_EQ(held.size(), 2);
  ASSERT_TRUE(held[0].started);
  EXPECT_EQ(held[0].started->process, buildJob);
  EXPECT_FALSE(held[1].started);
  EXPECT_EQ(held[1].job.jobId, "2147483647");
  EXPECT_EQ(held[1].job.platform, 2);
  ASSERT_EQ(kept.size(), failures.size());
  for (std::size_t failure = 0; failure < kept.size(); ++failure) {
    EXPECT_EQ(kept[failure].job.jobId, failures[failure].job.jobId);
    EXPECT_EQ(kept[failure].job.buildFlag, failures[failure].job.buildFlag);
    EXPECT_EQ(kept[failure].beforeStart, failures[failure].beforeStart);
    EXPECT_EQ(kept[failure].identity.has_value(), failures[failure].identity.has_value());
    if (kept[failure].identity) {
      EXPECT_EQ(kept[failure].identity->tookFolder, failures[failure].identity->tookFolder);
      EXPECT_EQ(kept[failure].identity->lastRecord, failures[failure].identity->lastRecord);
    }
    EXPECT_EQ(kept[failure].reason, failures[failure].reason);
  }
}

}  // namespace
