#include "common/build_mark.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include "common/build_lock.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/process_tree.h"
#include "common/text.h"
#include "libqmcgen/safe_string.h"
#include "support/held_exec_fixture.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A signal that this process sent through a pidfd: to whom, and a moment before and one after it went.
struct Sent {
  pid_t to;
  int number;
  Clock::time_point before, after;
};

/// Only the sender knows when a signal went: the mark first looks through every process, and whoever is asked to end
/// learns it only once the kernel lets it run.
std::vector<Sent> sentSignals;

pid_t processOf(int pidfd) {
  std::ifstream info(text::cat("/proc/self/fdinfo/", pidfd));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("Pid:")) return std::stoi(line.substr(4));
  }
  return 0;
}

/// What a test does as this process is about to send a signal through a pidfd, to whom: it may hold a moment there.
std::function<void(pid_t to, int number)> beforeSignal;

/// What a test does as this process is about to poll(2) descriptors, for so many milliseconds: it may hold a moment
/// there. The look waits so for what it has asked to end, and polls for no time to tell whether a process has ended.
std::function<void(std::span<const pollfd> descriptors, int timeout)> beforePoll;

/// The first such signal to the process.
std::optional<Sent> firstSent(pid_t to, int number) {
  for (const Sent& sent : sentSignals) {
    if (sent.to == to && sent.number == number) return sent;
  }
  return std::nullopt;
}

}  // namespace

// In the place of the C library's, for the whole program, so that the tests see each signal go.
extern "C" int pidfd_send_signal(int pidfd, int number, siginfo_t* info, unsigned int flags) {
  if (beforeSignal) beforeSignal(processOf(pidfd), number);
  const auto before = Clock::now();
  const auto sent = ::syscall(SYS_pidfd_send_signal, pidfd, number, info, flags);
  sentSignals.push_back({processOf(pidfd), number, before, Clock::now()});
  return static_cast<int>(sent);
}

// So too, so that a test may hold the look as it waits: what a process does meanwhile then races no grace.
extern "C" int poll(pollfd* descriptors, nfds_t count, int timeout) {
  if (beforePoll) beforePoll({descriptors, count}, timeout);
  return static_cast<int>(::syscall(SYS_poll, descriptors, count, timeout));
}

namespace {

/// Whether the process runs sleep, out of its exec into it: an exec names the process a moment before it lays out its
/// environment, and a look in between cannot tell what the process carries yet.
bool sleeps(pid_t pid) {
  return readFile(text::cat("/proc/", pid, "/comm")) == "sleep\n" &&
         !readFile(text::cat("/proc/", pid, "/environ")).empty();
}

/// An installation of nothing but its folder of jobs.
class Marks : public testing::Test {
 protected:
  Marks() { fs::create_directories(jobFolder(1).parent_path()); }

  /// A step of the build that has the folder, as a shell script.
  static Command step(const BuildLock& lock, const std::string& script) {
    return {.arguments = {"sh", "-c", script},
            .environment = lock.mark().stepEnvironment(),
            .directory = jobFolder(1).parent_path()};
  }

  /// So many leftovers that ignore SIGTERM and then run `after`, once each has set its trap, as the look holds by
  /// descriptors in `batches` where a process may hold `descriptors`. A signal that a shell ignores stays ignored
  /// through an exec, and in its children.
  static std::deque<ChildProcess> leftoversThatStay(const BuildLock& lock, rlim_t descriptors, std::size_t batches,
                                                    std::string_view after = "exec sleep 60") {
    const fs::path set = jobFolder(1).parent_path() / "set";
    fs::remove(set);
    std::deque<ChildProcess> left;
    for (std::size_t count = 0; count < batches * (descriptors / 4); ++count) {
      left.emplace_back(step(lock, text::cat("trap '' TERM; echo >>", shellWord(set), "; ", after)));
    }
    EXPECT_TRUE(eventually([&] { return fs::exists(set) && readFile(set) == std::string(left.size(), '\n'); }));
    return left;
  }

  /// So many leftovers held by the file system in a read of its program, and then made to end: SIGKILL waits for the
  /// read.
  static std::vector<pid_t> madeToEndInReads(HeldExec& held, const BuildLock& lock, std::size_t count) {
    std::vector<pid_t> made;
    const std::string input = shellWord(held.folder() / "program");
    for (std::size_t started = 0; started < count; ++started) {
      made.push_back(
          held.start(step(lock, "exec dd iflag=direct bs=4096 skip=1 count=1 of=/dev/null if=" + input)).pid());
    }
    for (const pid_t pid : made) EXPECT_TRUE(eventually([&] { return held.holds(pid, "dd"); }));
    for (const pid_t pid : made) ::kill(pid, SIGKILL);
    for (const pid_t pid : made) EXPECT_TRUE(eventually([&] { return madeToEnd(pid); }));
    return made;
  }

  /// What the lock's look ends and passes over where a process may hold only so many descriptors.
  static Leftovers endLeftoversWith(BuildLock& lock, rlim_t descriptors) {
    Leftovers leftovers;
    EXPECT_EQ(failedEndWith(lock, descriptors, &leftovers), "");
    return leftovers;
  }

  /// Why the look failed where a process may hold only so many descriptors, if it did.
  static std::string failedEndWith(BuildLock& lock, rlim_t descriptors, Leftovers* leftovers = nullptr) {
    rlimit saved{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit limit{.rlim_cur = descriptors, .rlim_max = saved.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::string failure;
    try {
      Leftovers ended = lock.endLeftovers();
      if (leftovers) *leftovers = std::move(ended);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return failure;
  }

  /// The end of a build looks at every process that runs, and its tests run where only what they start does, or, where
  /// the kernel refuses that, among the machine's processes.
  static bool alone() { return aloneInNamespaces("Looking at every process", {.orHere = true}); }

  /// The process that a line of the look names, as "process PID (NAME)...".
  static std::optional<pid_t> processNamed(const std::string& line) {
    constexpr std::string_view kProcess = "process ";
    if (!line.starts_with(kProcess)) return std::nullopt;
    const std::vector<std::string> words = text::words(line.substr(kProcess.size()), " ,");
    return words.empty() ? std::nullopt : text::toNumber<pid_t>(words.front());
  }

  /// What the look names of the processes that the test started. Where the test runs among the machine's processes,
  /// the look rightly names others of the user's that are closed to it too, such as a set-user-id program that the user
  /// runs meanwhile (a `sudo` of its own, or of a test beside it that runs again as root).
  static std::vector<std::string> ofOurs(const std::vector<std::string>& named, const std::vector<pid_t>& ours) {
    std::vector<std::string> kept;
    for (const std::string& line : named) {
      const auto number = processNamed(line);
      if (number && std::find(ours.begin(), ours.end(), *number) != ours.end()) kept.push_back(line);
    }
    return kept;
  }

  /// As ofOurs, where the test does not list its processes: what the look names of the test's own process group, in
  /// which all that the test starts runs, whoever its parent is now.
  static std::vector<std::string> ofTheTest(const std::vector<std::string>& named) {
    std::vector<std::string> kept;
    for (const std::string& line : named) {
      const auto number = processNamed(line);
      if (!number || ::getpgid(*number) == ::getpgrp()) kept.push_back(line);
    }
    return kept;
  }

  TemporaryDirectory root;
  ScopedVariable rootVariable{"QMROOT", root.path()};
};

TEST_F(Marks, EndWhatTheFolderBuildsLeftWhoeverItsParentIsAndNothingOfAnotherFolder) {
  if (!alone()) return;
  // A folder that had the job's name, as one of another installation at the same path has, in a chroot of its own.
  std::optional<BuildLock> elsewhere = BuildLock::take(1);
  ChildProcess sameName(step(*elsewhere, "exec sleep 60"));
  elsewhere.reset();
  fs::rename(jobFolder(1), jobFolder(1).parent_path() / "elsewhere");
  // An earlier build in the folder that the job has now.
  std::optional<BuildLock> earlier = BuildLock::take(1);
  ChildProcess ofAnEarlierBuild(step(*earlier, "exec sleep 60"));
  earlier.reset();

  const BuildLock lock = BuildLock::take(1);
  ChildProcess child(step(lock, "exec sleep 60"));
  const pid_t orphan = std::stoi(capture(step(lock, "sleep 60 & echo $!")).output);
  // Each time that it runs its program anew, it is inside an exec for a moment.
  ChildProcess looping(step(lock, "exec " + buildPath("tests/support/exec-loop").native()));
  // Its path begins with that of job 1.
  ChildProcess otherJob(step(BuildLock::take(10), "exec sleep 60"));
  fs::create_directories(lock.mark().temporaryFolder() / "files");

  std::vector<std::string> passedOver;
  EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver);
  EXPECT_THAT(ofTheTest(passedOver), testing::IsEmpty());
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
  EXPECT_EQ(looping.wait(), 128 + SIGTERM);
  EXPECT_EQ(ofAnEarlierBuild.wait(), 128 + SIGTERM);
  EXPECT_TRUE(hasEnded(orphan));
  EXPECT_FALSE(fs::exists(lock.mark().temporaryFolder()));
  EXPECT_TRUE(sameName.running());
  EXPECT_TRUE(otherJob.running());
}

TEST_F(Marks, LookAgainAtAProcessWhoseEnvironmentReadsEmptyTillItCanBeTold) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  ChildProcess leftover(step(lock, "exec sleep 60"));
  const std::string environment = text::cat("/proc/", leftover.pid(), "/environ");
  ASSERT_TRUE(eventually([&] { return readFile(environment).find("QMBUILD=") != std::string::npos; }));
  // Started with none at all, which it keeps.
  ChildProcess withoutEnvironment({.arguments = {"env", "-i", "sleep", "60"}});
  {
    // It reads empty, as it does when the read meets the memory of the program before an exec, which is gone by then.
    const InjectedFaults injected({"-e", "trace=read", "-e", "inject=read:retval=0:when=1", "-P", environment});
    EXPECT_NO_THROW(lock.mark().endLeftovers());
  }
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  EXPECT_TRUE(withoutEnvironment.running());
}

TEST_F(Marks, EndALeftoverCaughtInAnExecOnceItsStackIsLaidOut) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  const BuildLock lock = BuildLock::take(1);
  // The file system lets the exec go on only once the look has found it. The kernel then lists the entries of the
  // environment one by one, which takes a while when there are many.
  HeldExec held(jobFolder(1).parent_path() / "held");
  Command command = step(lock, text::cat("exec ", shellWord(held.folder() / "program"), " 60"));
  constexpr int kManyEntries = 30'000;
  for (int entry = 0; entry < kManyEntries; ++entry) command.environment.emplace(text::cat("E", entry), "");
  ChildProcess& leftover = held.start(command);
  ASSERT_TRUE(eventually([&] { return held.holds(leftover.pid()); }));
  std::thread meanwhile([&] {
    // The look waits a moment between looks at what it cannot tell yet.
    if (eventually([] { return !threadsWaitingIn(::getpid(), SYS_clock_nanosleep).empty(); }, 10s)) held.letGo();
  });
  std::vector<std::string> passedOver;
  EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver);
  meanwhile.join();
  EXPECT_THAT(ofTheTest(passedOver), testing::IsEmpty());
  if (leftover.running()) {
    ADD_FAILURE() << "passed over inside its exec";
    leftover.stop(SIGKILL);
  } else {
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  }
}

/// Has this process run as the user in its real uid alone while it lives, by which the end of a build knows whose
/// processes it looks at, and keeps root's rights for all else.
class RealUser {
 public:
  explicit RealUser(uid_t user) {
    if (::setresuid(user, -1, -1) != 0) throwSystemError("cannot take on another real user");
  }
  RealUser(const RealUser&) = delete;
  RealUser& operator=(const RealUser&) = delete;
  ~RealUser() { (void)!::setresuid(0, -1, -1); }
};

TEST_F(Marks, PassOverAndNameAProcessOfTheUserThatStaysInsideAnExecPastThePatience) {
  // The user has no name and runs nothing else, so that no other look at the machine meets its process inside an exec.
  constexpr std::string_view kWhat = "Holding a process of a user of its own inside an exec";
  if (!requireRoot(kWhat) || !requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) {
    return;
  }
  constexpr uid_t kUser = 1'999'999'999;
  const auto asUser = [&](std::vector<std::string> command) {
    command.insert(command.begin(),
                   {"setpriv", text::cat("--reuid=", kUser), text::cat("--regid=", kUser), "--clear-groups"});
    return command;
  };
  const BuildLock lock = BuildLock::take(1);
  HeldExec held(jobFolder(1).parent_path() / "held");
  ChildProcess leftover(step(lock, "exec " + text::join(asUser({"sleep", "60"}), " ")));
  // Not the build's, it is held for good. Its program is named from the mount, which the user could not reach.
  ChildProcess& stranger = held.start({.arguments = asUser({"./program", "60"}), .directory = held.folder()});
  ASSERT_TRUE(eventually([&] {
    const auto users = usersOf(leftover.pid());
    return held.holds(stranger.pid()) && users && users->allAre(kUser) && sleeps(leftover.pid());
  }));
  std::vector<std::string> passedOver;
  {
    const RealUser user(kUser);
    EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver);
  }
  EXPECT_THAT(
      ofTheTest(passedOver),
      testing::ElementsAre(text::cat("process ", stranger.pid(), " (program), whose environment cannot be read yet")));
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  EXPECT_TRUE(stranger.running());
}

/// Now, in the clock of the start times of /proc/PID/stat.
std::uint64_t ticksNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto tick = 1'000'000'000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  return (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec)) / tick;
}

TEST_F(Marks, EndWhatCarriesTheMarkAtOnceAndPassOverWhatBeganBeforeTheFolderCouldHoldItWithoutAWait) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  // A process of the build's user is held inside an exec by a file system that does not answer: since before the
  // folder could hold anything of a build, or since after.
  for (const bool before : {true, false}) {
    const std::string what = before ? "held since before" : "held since after";
    fs::remove_all(jobFolder(1));
    std::optional<BuildLock> lock = BuildLock::take(1);
    HeldExec held(jobFolder(1).parent_path() / "held");
    const auto hold = [&] {
      ChildProcess& stranger = held.start({.arguments = {"./program", "60"}, .directory = held.folder()});
      EXPECT_TRUE(eventually([&] { return held.holds(stranger.pid()); })) << what;
      return stranger.pid();
    };
    pid_t stranger = 0;
    if (before) {
      stranger = hold();
      // One that began in the tick of the moment may be either.
      ASSERT_TRUE(eventually([&] { return ticksNow() > identify(stranger)->startTime; }));
    }
    lock->noteUnconfinedSteps();
    ChildProcess leftover(step(*lock, "exec sleep 60"));
    if (!before) stranger = hold();
    // Out of its exec: inside it, ours would read as not laid out yet, which the look waits for and names.
    ASSERT_TRUE(eventually([&] {
      return readFile(text::cat("/proc/", leftover.pid(), "/environ")).find("QMBUILD=") != std::string::npos;
    }));

    sentSignals.clear();
    const auto start = Clock::now();
    std::vector<std::string> passedOver;
    EXPECT_NO_THROW(passedOver = lock->endLeftovers().passedOver) << what;
    const auto took = Clock::now() - start;
    const auto asked = firstSent(leftover.pid(), SIGTERM);
    ASSERT_TRUE(asked) << what;
    EXPECT_LT(asked->after - start, 1s) << what;
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM) << what;
    EXPECT_TRUE(held.holds(stranger)) << what;
    if (before) {
      EXPECT_LT(took, 2s);
      EXPECT_THAT(ofTheTest(passedOver), testing::IsEmpty());
    } else {
      EXPECT_THAT(
          ofTheTest(passedOver),
          testing::ElementsAre(text::cat("process ", stranger, " (program), whose environment cannot be read yet")));
    }
    lock.reset();
    held.letGo();
  }
}

TEST_F(Marks, NameAtOnceWhatSomebodyHasMadeToEndWhoseEnvironmentCanBeReadAndLeaveTheFolderToBeLookedThroughAgain) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  // Each reads a page that the file system holds, after its environment has long been laid out: one whose only thread
  // SIGKILL waits for, and one of two threads, whose main thread the fatal signal has ended, so that it waits for the
  // second alone.
  const struct {
    std::string_view name;
    std::string command;
    int signal;
  } cases[] = {
      {"dd", "exec dd of=/dev/null bs=4096 skip=1 count=1 if=", SIGKILL},
      {"lone-thread", text::cat("exec ", shellWord(buildPath("tests/support/lone-thread")), " --read "), SIGTERM},
  };
  for (const auto& [name, command, signal] : cases) {
    HeldExec held(jobFolder(1).parent_path() / text::cat("held-", name));
    ChildProcess& leftover = held.start(step(lock, command + shellWord(held.folder() / "program")));
    ASSERT_TRUE(eventually([&] { return held.holds(leftover.pid(), name); })) << name;
    ::kill(leftover.pid(), signal);
    // It has taken the signal once the kernel holds it where no signal reaches, and every other thread has ended.
    const auto states = [&] {
      std::vector<std::string> states;
      for (const pid_t thread : idsIn(text::cat("/proc/", leftover.pid(), "/task"))) {
        if (const auto now = stateOf(thread); now && now->state != "Z") states.push_back(now->state);
      }
      return states;
    };
    ASSERT_TRUE(eventually([&] { return states() == std::vector<std::string>{"D"}; })) << name;

    sentSignals.clear();
    const auto start = Clock::now();
    std::vector<std::string> passedOver;
    EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver) << name;
    // Short of the grace that it must not get again, with room for a loaded machine.
    EXPECT_LT(Clock::now() - start, kLeftoverGrace) << name;
    EXPECT_FALSE(firstSent(leftover.pid(), SIGTERM)) << name;
    EXPECT_THAT(ofTheTest(passedOver), testing::ElementsAre(text::cat("process ", leftover.pid(), " (", name,
                                                                      "), which has been made to end")));
    EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left")) << name;
    held.letGo();
    EXPECT_EQ(leftover.wait(), 128 + signal) << name;
  }
  // Once they have ended, the next look settles the folder.
  EXPECT_THAT(ofTheTest(lock.endLeftovers().passedOver), testing::IsEmpty());
  EXPECT_TRUE(fs::exists(jobFolder(1) / "nothing-left"));
}

TEST_F(Marks, PassOverWithoutAWaitOrAWordWhatIsHeldInsideAnExecInTheFolderOfAnotherJob) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  const BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  const BuildLock other = BuildLock::take(2);
  other.noteUnconfinedSteps();
  HeldExec held(jobFolder(1).parent_path() / "held");
  // What a build of job 2 left, in its folder, whose environment cannot be read: job 2's next look ends it.
  ChildProcess& othersLeftover = held.start({.arguments = {(held.folder() / "program").native(), "60"},
                                             .environment = other.mark().stepEnvironment(),
                                             .directory = jobFolder(2)});
  ASSERT_TRUE(eventually([&] { return held.holds(othersLeftover.pid()); }));
  ChildProcess leftover(step(lock, "exec sleep 60"));
  ASSERT_TRUE(eventually(
      [&] { return readFile(text::cat("/proc/", leftover.pid(), "/environ")).find("QMBUILD=") != std::string::npos; }));

  const auto start = Clock::now();
  std::vector<std::string> passedOver;
  EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver);
  // Short of the look's patience, with room for a loaded machine.
  EXPECT_LT(Clock::now() - start, kLeftoverPatience - 2s);
  EXPECT_THAT(ofTheTest(passedOver), testing::IsEmpty());
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  EXPECT_TRUE(held.holds(othersLeftover.pid()));
}

TEST_F(Marks, KeepTheMomentInThePlaceOfAPipeAFolderOrALinkWithoutWaitingOnOrFollowingIt) {
  const fs::path outside = root / "outside";
  const struct {
    std::string_view what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a pipe", [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0644), 0); }},
      {"a folder",
       [](const fs::path& place) {
         fs::create_directories(place / "inside");
         writeFile(place / "inside" / "file", "kept?");
       }},
      {"a link", [&](const fs::path& place) { fs::create_symlink(outside, place); }},
  };
  for (const auto& [what, make] : cases) {
    writeFile(outside, "not ours\n");
    fs::remove_all(jobFolder(1));
    const BuildLock lock = BuildLock::take(1);
    const fs::path kept = jobFolder(1) / "leftovers-since";
    make(kept);
    // The folder says that nothing is left, as any folder does after a build that ended its tree.
    ASSERT_TRUE(fs::exists(jobFolder(1) / "nothing-left")) << what;
    auto noted = std::async(std::launch::async, [&] { lock.noteUnconfinedSteps(); });
    if (noted.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "waits on " << what;
      // A reader lets a writer that waits for one go on.
      const FileDescriptor reader(::open(kept.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      noted.wait();
    }
    EXPECT_NO_THROW(noted.get()) << what;
    EXPECT_EQ(readFile(outside), "not ours\n") << what;
    if (!fs::is_regular_file(fs::symlink_status(kept))) {
      ADD_FAILURE() << what << " stays";
      continue;
    }
    EXPECT_TRUE(LeftoversSince::parse(text::trim(readFile(kept)))) << what;
    EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left")) << what;
    // Nothing else is left beside it.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(jobFolder(1))) entries.push_back(entry.path().filename());
    EXPECT_THAT(entries, testing::UnorderedElementsAre("leftovers-since")) << what;
  }
}

TEST_F(Marks, KeepNothingOfAnAttemptBesideAMountPointInThePlaceOfTheMoment) {
  constexpr std::string_view kWhat = "Mounting in a job's folder";
  if (!aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path kept = jobFolder(1) / "leftovers-since";
  fs::create_directory(kept);
  ASSERT_EQ(::mount("tmpfs", kept.c_str(), "tmpfs", 0, nullptr), 0);
  // It cannot be moved aside: the step is refused, and every build tries again.
  for (int build = 0; build < 2; ++build) EXPECT_THROW(lock.noteUnconfinedSteps(), std::system_error);
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(jobFolder(1))) entries.push_back(entry.path().filename());
  EXPECT_THAT(entries, testing::UnorderedElementsAre("leftovers-since", "nothing-left"));
  ::umount2(kept.c_str(), MNT_DETACH);
}

// A folder in the place of the note that holds what cannot be removed (for a user who is not root, a folder closed to
// them; for root, a mount) fails the note's write, naming the note, and leaves no name of the attempt beside it: the
// folder of the job holds what it held, so that the next build clears it as before.
TEST_F(Marks, KeepNothingOfAnAttemptBesideAFolderInThePlaceOfTheNoteThatCannotBeEmptied) {
  constexpr std::string_view kWhat = "Mounting in a job's folder";
  const bool privileged = isRoot();
  if (privileged && !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  BuildLock lock = BuildLock::take(1);
  const fs::path note = jobFolder(1) / "nothing-left", inside = note / "inside";
  fs::remove(note);
  fs::create_directories(inside);
  // A folder in the note's place says what the note says.
  EXPECT_THAT(lock.endLeftovers().passedOver, testing::IsEmpty());
  if (privileged) {
    ASSERT_EQ(::mount("tmpfs", inside.c_str(), "tmpfs", 0, nullptr), 0);
  } else {
    writeFile(inside / "file", "kept\n");
    fs::permissions(inside, fs::perms::owner_read | fs::perms::owner_exec);
  }
  for (int build = 0; build < 2; ++build) {
    try {
      lock.noteTreeEnded();
      ADD_FAILURE() << "the note is written over what cannot be emptied";
    } catch (const std::system_error& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(note.native() + ':')) << build;
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(jobFolder(1))) entries.push_back(entry.path().filename());
    EXPECT_THAT(entries, testing::UnorderedElementsAre("nothing-left")) << build;
    EXPECT_TRUE(fs::is_directory(inside)) << build;
  }
  if (privileged) {
    ::umount2(inside.c_str(), MNT_DETACH);
  } else {
    fs::permissions(inside, fs::perms::owner_all);
  }
  lock.noteTreeEnded();
  EXPECT_TRUE(fs::is_regular_file(note));
}

TEST_F(Marks, LookThroughEveryProcessWhereTheMomentKeptWithTheFolderIsNotOneOfThisBootThatHasCome) {
  if (!alone()) return;
  const fs::path kept = jobFolder(1) / "leftovers-since";
  // What the folder may keep there, by a release before, a damaged disk, a copy from another machine or a hand. Each
  // would pass over the leftover, as having begun before the moment, if it were taken as one.
  const auto later = std::to_string(ticksNow() + 1'000'000'000);
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"missing", [&] { fs::remove(kept); }},
      {"empty", [&] { writeFile(kept, ""); }},
      {"damaged", [&] { writeFile(kept, text::cat(bootId(), ' ', later, '\n')); }},
      {"of another boot", [&] { writeFile(kept, text::cat("another-boot ", later, " 1\n")); }},
      {"of this boot, yet to come", [&] { writeFile(kept, text::cat(bootId(), ' ', later, " 1\n")); }},
      {"a folder", [&] { fs::remove(kept), fs::create_directory(kept); }},
      {"a pipe", [&] { fs::remove(kept), ::mkfifo(kept.c_str(), 0644); }},
      // Taken now, after the leftover began, but with other process ids, as in a container that shares the folder.
      {"of another namespace of processes",
       [&] {
         LeftoversSince since = LeftoversSince::now();
         since.processIds = "pid:[1]";
         writeFile(kept, since.line() + '\n');
       }},
      // A release before kept no namespace, and ids of whichever one it ran in.
      {"without a namespace",
       [&] {
         const std::string line = LeftoversSince::now().line();
         writeFile(kept, line.substr(0, line.rfind(' ')) + '\n');
       }},
  };
  for (const auto& [what, keep] : cases) {
    fs::remove_all(jobFolder(1));
    BuildLock lock = BuildLock::take(1);
    lock.noteUnconfinedSteps();
    ChildProcess leftover(step(lock, "exec sleep 60"));
    ASSERT_TRUE(eventually([&] { return sleeps(leftover.pid()); }));
    // A moment taken now is after the leftover's start.
    ASSERT_TRUE(eventually([&] { return ticksNow() > identify(leftover.pid())->startTime; }));
    keep();
    Leftovers found;
    EXPECT_NO_THROW(found = lock.endLeftovers()) << what;
    EXPECT_THAT(found.ended, testing::ElementsAre(text::cat("process ", leftover.pid(), " (sleep)"))) << what;
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM) << what;
    // What a build left in another namespace may lie beyond what /proc shows here, and the folder stays unsettled.
    if (what == "of another namespace of processes") {
      EXPECT_THAT(ofTheTest(found.passedOver),
                  testing::ElementsAre("what a build left in the namespace of process ids pid:[1], which /proc may "
                                       "not show here"));
      EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left"));
    }
  }
}

// Where /proc shows nothing but processes (subset=pid), nothing tells the boot, the ids handed out or how many
// processes have started: the look ends nothing, says so, and leaves the folder to the next look.
TEST_F(Marks, EndNothingWhereProcShowsNothingButProcesses) {
  constexpr std::string_view kWhat = "Mounting /proc with subset=pid";
  if (!aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  ChildProcess leftover(step(lock, "exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return sleeps(leftover.pid()); }));
  ASSERT_EQ(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid"), 0);
  Leftovers found;
  EXPECT_NO_THROW(found = lock.endLeftovers());
  ::umount2("/proc", MNT_DETACH);
  EXPECT_THAT(found.passedOver,
              testing::ElementsAre("every process, since /proc shows nothing but processes (subset=pid)"));
  EXPECT_TRUE(leftover.running());
  EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left"));
  EXPECT_THAT(lock.endLeftovers().ended, testing::ElementsAre(text::cat("process ", leftover.pid(), " (sleep)")));
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
}

// Where /proc shows the processes of a namespace above ours, as `unshare --pid` without a /proc of its own leaves it,
// an id that it shows names another process here: the look ends nothing, neither the leftover nor the process of ours
// that has the leftover's id, says so, and leaves the folder to the next look from where /proc shows our ids.
TEST_F(Marks, EndNothingWhereProcShowsTheProcessesOfAnotherNamespace) {
  constexpr std::string_view kWhat = "Looking from a namespace of processes below the test's";
  if (!aloneInNamespaces(kWhat, {.asRoot = true})) return;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  ChildProcess leftover(step(lock, "exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return sleeps(leftover.pid()); }));
  const fs::path said = root / "said";
  const pid_t looker = ::fork();
  if (looker == 0) {
    int status = kCannotRun;
    try {
      if (::unshare(CLONE_NEWPID) != 0) throwSystemError("cannot make a namespace of processes");
      const pid_t first = ::fork();
      if (first == 0) {
        // The first process of the new namespace, whose next process has the leftover's id there.
        writeFile("/proc/sys/kernel/ns_last_pid", text::cat(leftover.pid() - 1));
        const pid_t other = spawn({.arguments = {"sleep", "60"}});
        std::string told = other == leftover.pid() ? "" : "the other sleep has another id\n";
        const Leftovers found = lock.endLeftovers();
        for (const std::string& name : found.ended) told += "ended " + name + '\n';
        for (const std::string& name : found.passedOver) told += "passed over " + name + '\n';
        if (::waitpid(other, nullptr, WNOHANG) != 0) told += "the other sleep has ended\n";
        writeFile(said, told);
        ::_exit(0);
      }
      status = waitFor(first);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    ::_exit(status);
  }
  ASSERT_EQ(waitFor(looker), 0);
  EXPECT_EQ(readFile(said), text::cat("passed over every process, since ", kProcOfAnotherNamespace, '\n'));
  EXPECT_TRUE(leftover.running());
  EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left"));
  EXPECT_THAT(lock.endLeftovers().ended, testing::ElementsAre(text::cat("process ", leftover.pid(), " (sleep)")));
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
}

/// Has this process, or only the thread that makes it, run as the user and the group of that number in its real and
/// effective ids, as a build of that user does, and so without root's rights, which it takes back from its saved ids as
/// it ends.
class BuildUser {
 public:
  explicit BuildUser(uid_t user, bool thisThread = false) : thisThread_(thisThread) {
    if (setIds(SYS_setresgid, user) != 0 || setIds(SYS_setresuid, user) != 0) {
      throwSystemError("cannot take on another user");
    }
  }
  BuildUser(const BuildUser&) = delete;
  BuildUser& operator=(const BuildUser&) = delete;
  ~BuildUser() { (void)!(setIds(SYS_setresuid, 0) || setIds(SYS_setresgid, 0)); }

 private:
  /// The C library's calls change every thread's ids; the kernel's, the caller's alone.
  long setIds(long call, unsigned id) const {
    if (thisThread_) return ::syscall(call, id, id, 0);
    return call == SYS_setresuid ? ::setresuid(id, id, 0) : ::setresgid(id, id, 0);
  }

  bool thisThread_;
};

TEST_F(Marks, NameAProcessOfTheBuildsUserThatIsClosedToItOrThatProcHidesFromIt) {
  // Root has a user of its own build, beside a copy of sleep that is set-group-id to a group of nobody's and one that
  // is set-user-id to root, which keeps the user as its real one, and looks at them through each way in which /proc may
  // hide processes. Anybody else has ssh-agent, which is set-group-id, and /proc as it is. Each sleeps until it is
  // ended: where /proc hides processes and no moment is known, a look tries every id that there may be, which in a
  // namespace of processes is millions, and on a busy machine takes minutes.
  constexpr std::string_view kWhat = "Looking at every process";
  constexpr uid_t kUser = 1'999'999'998;
  constexpr gid_t kGroup = 1'999'999'997;
  const bool privileged = isRoot();
  // Root runs the closed ones as another user, from the job's folder.
  if (privileged && !requireTemporaryFolderOpenToOthers(kWhat)) return;
  if (!aloneInNamespaces(kWhat, {.asRoot = privileged, .mounts = privileged, .orHere = !privileged})) return;
  const fs::path folder = jobFolder(1).parent_path();
  std::vector<std::string> asUser;
  std::vector<std::vector<std::string>> closedOnes = {{"ssh-agent", "-D", "-a", (folder / "agent").native()}};
  if (privileged) {
    asUser = {"setpriv", text::cat("--reuid=", kUser), text::cat("--regid=", kUser), "--clear-groups"};
    closedOnes = {{(folder / "sleep").native(), "infinity"}, {(folder / "root-sleep").native(), "infinity"}};
  }
  const BuildLock lock = BuildLock::take(1);
  if (privileged) {
    // All of the test's root is the user's, but the copy, which it may run.
    ::chown(root.path().c_str(), kUser, kUser);
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
      ::lchown(entry.path().c_str(), kUser, kUser);
    for (const auto& [copy, group, mode] : {std::tuple{"sleep", kGroup, 02755}, std::tuple{"root-sleep", 0U, 04755}}) {
      fs::copy_file("/bin/sleep", folder / copy);
      if (::chown((folder / copy).c_str(), 0, group) != 0) throwSystemError("cannot give away the copy of sleep");
      fs::permissions(folder / copy, static_cast<fs::perms>(mode));
    }
  }
  const auto command = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), asUser.begin(), asUser.end());
    return Command{.arguments = arguments, .environment = lock.mark().stepEnvironment(), .directory = folder};
  };
  const std::vector<std::pair<std::string, std::string>> hidings =
      privileged
          ? std::vector<std::pair<std::string, std::string>>{{"hidepid=0",
                                                              ", which runs as the build's user but is closed to it"},
                                                             {"hidepid=1",
                                                              ", which runs as the build's user but is closed to it"},
                                                             {"hidepid=2", ", which /proc hides from the build's user"},
                                                             {"hidepid=4", ", which /proc hides from the build's user"}}
          : std::vector<std::pair<std::string, std::string>>{
                {"", ", which runs as the build's user but is closed to it"}};
  for (const auto& [hiding, why] : hidings) {
    if (!hiding.empty() &&
        ::mount("proc", "/proc", "proc", MS_REMOUNT | MS_NOSUID | MS_NODEV | MS_NOEXEC, hiding.c_str()) != 0) {
      throwSystemError("cannot remount /proc with " + hiding);
    }
    const LeftoversSince before = LeftoversSince::now();
    ChildProcess leftover(command({"sleep", "infinity"}));
    std::vector<std::unique_ptr<ChildProcess>> closed;
    for (const auto& program : closedOnes) closed.push_back(std::make_unique<ChildProcess>(command(program)));
    // Between setpriv's change of user and its exec, each is closed to its user as well. What the look cannot read is
    // told by its name and, below, its ids; the leftover by its mark, which only an exec that is done has laid out.
    const auto runs = [](const ChildProcess& process, const fs::path& program) {
      return readFile(text::cat("/proc/", process.pid(), "/comm")) == program.filename().native() + '\n';
    };
    ASSERT_TRUE(eventually([&] {
      for (std::size_t index = 0; index < closed.size(); ++index) {
        if (!runs(*closed[index], closedOnes[index].front())) return false;
      }
      return sleeps(leftover.pid());
    })) << hiding;
    const auto status = [&](std::size_t index) {
      return readFile(text::cat("/proc/", closed[index]->pid(), "/status"));
    };
    const uid_t user = privileged ? kUser : ::getuid();
    // The saved one, which stays the program's where it gives up the group that it runs with, as ssh-agent does.
    const auto savedGroup = [&](std::size_t index) {
      const std::string all = status(index);
      std::istringstream ids(all.substr(all.find("\nGid:") + 5));
      gid_t real = 0, effective = 0, saved = 0;
      ids >> real >> effective >> saved;
      return saved;
    };
    const auto withTheirIds = [&] {
      return savedGroup(0) != user &&
             (!privileged || status(1).find(text::cat("\nUid:\t", user, "\t0\t0\t")) != std::string::npos);
    };
    // An exec names the process after its program before it gives it the program's ids.
    if (!eventually(withTheirIds, std::chrono::seconds(5))) {
      GTEST_SKIP() << "A set-user-id or set-group-id program runs without its user or group here, as under nosuid or "
                      "in a user namespace";
    }
    std::vector<std::string> passedOver;
    sentSignals.clear();
    const auto start = Clock::now();
    {
      std::optional<BuildUser> user;
      if (privileged) user.emplace(kUser);
      EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver) << hiding;
    }
    // What carries the mark is ended before the look tries the ids that /proc may hide, every one that there may be.
    const auto asked = firstSent(leftover.pid(), SIGTERM);
    ASSERT_TRUE(asked) << hiding;
    EXPECT_LT(asked->after - start, 1s) << hiding;
    std::vector<testing::Matcher<std::string>> named;
    for (const auto& process : closed) {
      named.push_back(
          testing::AllOf(testing::StartsWith(text::cat("process ", process->pid())), testing::EndsWith(why)));
    }
    std::vector<pid_t> ours = {leftover.pid()};
    for (const auto& process : closed) ours.push_back(process->pid());
    EXPECT_THAT(ofOurs(passedOver, ours), testing::UnorderedElementsAreArray(named)) << hiding;
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM) << hiding;
    for (const auto& process : closed) EXPECT_TRUE(process->running()) << hiding;
    // Where /proc keeps a start from the user, the id tells whether it began after a moment or before it, as long as
    // ids have not come round since; what began before is passed over without a word. One that began in the tick of
    // the moment may be either.
    const std::uint64_t running = ticksNow();
    ASSERT_TRUE(eventually([&] { return ticksNow() > running; }));
    for (const auto& [since, shown] : {std::pair{before, named}, std::pair{LeftoversSince::now(), decltype(named){}}}) {
      std::optional<BuildUser> user;
      if (privileged) user.emplace(kUser);
      EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers(since).passedOver);
      EXPECT_THAT(ofOurs(passedOver, ours), testing::UnorderedElementsAreArray(shown)) << hiding;
    }
    // From a moment after which as many processes have started as there are ids: they may have come round past the
    // last id of the moment, here above the hidden ones', and where /proc keeps a start, it is unknown.
    const auto started = text::toNumber<std::uint64_t>(
        text::words(readFile("/proc/stat").substr(readFile("/proc/stat").find("\nprocesses ") + 1))[1]);
    const auto ids = text::toNumber<std::uint64_t>(text::trim(readFile("/proc/sys/kernel/pid_max")));
    if (hiding.starts_with("hidepid=") && hiding != "hidepid=0" && started && ids && *started >= *ids) {
      const LeftoversSince since{bootId(), 0, closed.back()->pid(), *started - *ids, LeftoversSince::now().processIds};
      std::optional<BuildUser> user;
      if (privileged) user.emplace(kUser);
      EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers(since).passedOver);
      const std::string unknown = hiding == "hidepid=1" ? ", whose start cannot be read" : why;
      EXPECT_THAT(passedOver, testing::Contains(text::cat("process ", closed[0]->pid(), unknown))) << hiding;
    }
  }
  if (privileged) ::mount("proc", "/proc", "proc", MS_REMOUNT | MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=0");
}

TEST_F(Marks, NeitherWaitForNorEndNorNameAnotherUsersProcessOrOneWhoseEnvironmentCannotBeRead) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const auto [mark, value] = *lock.mark().stepEnvironment().find("QMBUILD");
  const std::string unreadable = buildPath("tests/support/unreadable-environment");
  struct Case {
    std::string what;
    std::vector<std::string> command;
    /// Whether nobody runs it, whose processes only root can start.
    bool nobodys = false;
    bool readsEmpty = false;
    std::map<std::string, std::string> environment = {};
  };
  std::vector<Case> cases = {
      {"ours, whose environment lies where nothing is mapped", {unreadable}},
      {"ours, whose environment reads empty", {"sleep", "60"}, false, true},
  };
  if (isRoot()) {
    cases.insert(cases.end(), {
                                  {"nobody's, whose environment lies where nothing is mapped", {unreadable}, true},
                                  {"nobody's, whose environment reads empty", {"sleep", "60"}, true, true},
                                  // Anybody may copy the mark: the folder's path and inode are no secret.
                                  {"nobody's, with a copy of the mark", {"sleep", "60"}, true, false, {{mark, value}}},
                              });
  }
  for (const Case& other : cases) {
    ChildProcess leftover(step(lock, "exec sleep 60"));
    const fs::path said = jobFolder(1).parent_path() / "said";
    const auto output = FileDescriptor::open(said, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> command = other.command;
    if (other.nobodys) command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ChildProcess process({.arguments = command, .environment = other.environment, .output = output.get()});
    const std::string environment = text::cat("/proc/", process.pid(), "/environ");
    // Out of its exec: inside it, ours would read as not laid out yet, which the look waits for and names.
    ASSERT_TRUE(eventually([&] {
      return readFile(text::cat("/proc/", leftover.pid(), "/environ")).find("QMBUILD=") != std::string::npos &&
             usersOf(process.pid())->allAre(other.nobodys ? 65534 : ::getuid()) &&
             (other.command[0] == unreadable ? readFile(said) == "ready\n" : sleeps(process.pid()));
    })) << other.what;
    {
      std::optional<InjectedFaults> injected;
      if (other.readsEmpty) {
        injected.emplace(std::vector<std::string>{"-e", "trace=read", "-e", "inject=read:retval=0", "-P", environment});
      }
      std::vector<std::string> passedOver;
      EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver) << other.what;
      EXPECT_THAT(ofOurs(passedOver, {leftover.pid(), process.pid()}), testing::IsEmpty()) << other.what;
    }
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM) << other.what;
    EXPECT_TRUE(process.running()) << other.what;
  }
}

TEST_F(Marks, GiveWhatTheBuildLeftItsGraceHoweverLongTheLookForItTook) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path set = jobFolder(1).parent_path() / "set";
  ChildProcess leftover(step(lock, text::cat("trap 'echo cleaned >cleaned; exit 0' TERM; echo >", shellWord(set),
                                             "; while :; do sleep 0.01; done")));
  ASSERT_TRUE(eventually([&] { return fs::exists(set); }));
  {
    // Once /proc has been listed, the look is held for longer than the patience of the end of a build.
    const InjectedFaults held({"-e", "trace=getdents64", "-e", "inject=getdents64:delay_exit=5500000:when=1"});
    EXPECT_NO_THROW(lock.mark().endLeftovers());
  }
  EXPECT_EQ(leftover.wait(), 0);
  EXPECT_EQ(readFile(jobFolder(1).parent_path() / "cleaned"), "cleaned\n");
}

/// Holds in its handler the thread that takes the signal, which strace can send at a chosen system call, until it is
/// let go.
class HeldBySignal {
 public:
  explicit HeldBySignal(int number) : number_(number) {
    if (::pipe2(held_, O_CLOEXEC) != 0 || ::pipe2(letGo_, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make pipes");
    heldWriter = held_[1];
    letGoReader = letGo_[0];
    struct sigaction action {};
    action.sa_handler = [](int) {
      // Both are safe in a signal handler.
      char byte = 0;
      (void)!::write(heldWriter, &byte, 1);
      (void)!::read(letGoReader, &byte, 1);
    };
    ::sigaction(number_, &action, &saved_);
  }
  HeldBySignal(const HeldBySignal&) = delete;
  HeldBySignal& operator=(const HeldBySignal&) = delete;
  ~HeldBySignal() {
    letGo();
    ::sigaction(number_, &saved_, nullptr);
    for (const int descriptor : {held_[0], held_[1], letGo_[0], letGo_[1]}) ::close(descriptor);
  }

  /// Whether a thread is held within the time. Each hold is awaited, then let go, and the next may follow.
  bool awaitHeld(std::chrono::milliseconds limit = 30s) {
    pollfd held{.fd = held_[0], .events = POLLIN, .revents = 0};
    if (::poll(&held, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte = 0;
    (void)!::read(held_[0], &byte, 1);
    ++awaited_;
    return true;
  }
  /// Lets go the hold awaited last, or, where none was, the next.
  void letGo() {
    const char byte = 0;
    if (letGone_ <= awaited_ && ::write(letGo_[1], &byte, 1) == 1) ++letGone_;
  }

 private:
  static inline int heldWriter = -1, letGoReader = -1;
  int number_;
  int held_[2]{}, letGo_[2]{};
  int awaited_ = 0, letGone_ = 0;
  struct sigaction saved_ {};
};

// What is still inside an exec is looked at again until the patience is over, and then for a last moment: one that
// comes out of it at its last look in a round, or in that last moment, also as that moment runs out, and starts another
// and ends, leaves that other at an id handed out since the look before, and it is ended all the same. So too for a
// look without patience, as the job daemon's, whose one round is its last.
TEST_F(Marks, EndWhatAProcessStartsAsItComesOutOfItsExecAtTheLastLookAtIt) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  const BuildLock lock = BuildLock::take(1);
  // Where the look is held as the held one comes out of its exec, and what it starts stands in the place of the test's
  // process: as it asks whose the held one is the third time, once in each listing and then in the round's look at what
  // it could not tell yet; or as it waits the second time before a look at it, the first in the round and the next in
  // the last moment, which runs out meanwhile where the look is held for as long as that moment lasts.
  const auto holds = [](pid_t inExec) -> std::vector<std::string> {
    if (inExec == 0) return {"-e", "trace=clock_nanosleep", "-e", "inject=clock_nanosleep:signal=SIGUSR1:when=2"};
    return {"-e", "trace=openat",
            "-e", "inject=openat:signal=SIGUSR1:when=3",
            "-P", text::cat("/proc/", inExec, "/status")};
  };
  const struct {
    std::string_view where;
    bool inTheRound;
    Clock::duration heldFor;
  } cases[] = {
      {"in the round", true, 0s},
      {"in the last moment", false, 0s},
      {"as the last moment runs out", false, kLastLook},
  };
  for (const auto& [where, inTheRound, heldFor] : cases) {
    HeldExec held(jobFolder(1).parent_path() / where);
    ChildProcess& inExec = held.start(step(lock, text::cat("exec ", shellWord(held.folder() / "program"), " 0")));
    ASSERT_TRUE(eventually([&] { return held.holds(inExec.pid()); })) << where;
    // So that the second listing passes it over as one met already.
    const auto begun = identify(inExec.pid());
    ASSERT_TRUE(begun && eventually([&] { return tickHasPassed(begun->startTime); })) << where;
    std::optional<ChildProcess> started;
    HeldBySignal hold(SIGUSR1);
    std::optional<InjectedFaults> tracer(std::in_place, holds(inTheRound ? inExec.pid() : 0));
    std::thread beside([&] {
      if (!hold.awaitHeld()) return;
      const auto heldAt = Clock::now();
      tracer.reset();
      started.emplace(step(lock, "exec sleep 60"));
      eventually([&] { return sleeps(started->pid()); });
      held.letGo();
      inExec.wait();
      std::this_thread::sleep_until(heldAt + heldFor);
      hold.letGo();
    });
    EXPECT_NO_THROW(lock.mark().endLeftovers(std::nullopt, 0s));
    beside.join();
    ASSERT_TRUE(started) << where;
    if (started->running()) {
      ADD_FAILURE() << "it runs on after the look, held " << where;
      started->stop(SIGKILL);
    } else {
      EXPECT_THAT(started->wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL)) << where;
    }
  }
}

// So too where what the held one started forks another and ends just as the look comes to it, after the look read
// the last id handed out: the one that it forked has an id that the look did not take, and is ended all the same, in
// the round or as the last moment runs out, when no look at the ids follows, and where the look has killed what it
// stopped and then waits for the held one, in the lap that tells it.
TEST_F(Marks, EndWhatAProcessThatTheHeldOneStartedForksAsItEndsAtTheLastLookAtIt) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path folder = jobFolder(1).parent_path();
  // Holds the look as it opens the file the given time.
  const auto opening = [](const fs::path& file, int times) {
    return std::vector<std::string>{"-e", "trace=openat", "-e", text::cat("inject=openat:signal=SIGUSR1:when=", times),
                                    "-P", file.native()};
  };
  enum class Where { inTheRound, asTheLastMomentRunsOut, afterTheKill };
  for (const Where at : {Where::inTheRound, Where::asTheLastMomentRunsOut, Where::afterTheKill}) {
    const std::string_view where = at == Where::inTheRound               ? "in the round"
                                   : at == Where::asTheLastMomentRunsOut ? "as the last moment runs out"
                                                                         : "after the kill";
    // After the kill, once a leftover that ignores SIGTERM has been stopped and killed.
    std::optional<ChildProcess> leftover;
    if (at == Where::afterTheKill) leftover.emplace(step(lock, "trap '' TERM; exec sleep 600"));
    ASSERT_TRUE(!leftover || eventually([&] { return sleeps(leftover->pid()); })) << where;
    HeldExec held(folder / text::cat("held-", static_cast<int>(at)));
    ChildProcess& inExec = held.start(step(lock, text::cat("exec ", shellWord(held.folder() / "program"), " 0")));
    ASSERT_TRUE(eventually([&] { return held.holds(inExec.pid()); })) << where;
    const auto begun = identify(inExec.pid());
    ASSERT_TRUE(begun && eventually([&] { return tickHasPassed(begun->startTime); })) << where;
    const fs::path go = folder / "go", forked = folder / "forked",
                   status = text::cat("/proc/", inExec.pid(), "/status");
    fs::remove(go);
    fs::remove(forked);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0) << where;
    std::atomic<bool> killed = false;
    beforeSignal = [&](pid_t to, int number) {
      killed = killed || (leftover && to == leftover->pid() && number == SIGKILL);
    };
    std::optional<ChildProcess> started;
    std::optional<InjectedFaults> tracer;
    pid_t other = 0;
    HeldBySignal hold(SIGUSR1);
    if (at == Where::inTheRound) tracer.emplace(opening(status, 3));
    if (at == Where::asTheLastMomentRunsOut)
      tracer.emplace(std::vector<std::string>{"-e", "trace=clock_nanosleep", "-e",
                                              "inject=clock_nanosleep:signal=SIGUSR1:when=2"});
    std::thread beside([&] {
      // Once it has killed, the look sleeps only between its looks at what it cannot tell yet: it is held as it next
      // asks whose the held one is.
      if (at == Where::afterTheKill &&
          eventually([&] { return killed && !threadsWaitingIn(::getpid(), SYS_clock_nanosleep).empty(); }, 10s))
        tracer.emplace(opening(status, 1));
      if (!hold.awaitHeld()) return;
      const auto heldAt = Clock::now();
      tracer.reset();
      started.emplace(step(lock, text::cat("read x < go; sleep 60 & echo $! > ", shellWord(forked), "; exit")));
      // The look is held again as it first comes to what the held one started, once it has read the last id.
      tracer.emplace(opening(text::cat("/proc/", started->pid(), "/stat"), 1));
      held.letGo();
      inExec.wait();
      std::this_thread::sleep_until(heldAt + (at == Where::asTheLastMomentRunsOut ? kLastLook : 0s));
      hold.letGo();
      if (!hold.awaitHeld()) return;
      tracer.reset();
      std::ofstream(go) << '\n';
      eventually([&] {
        const std::vector<std::string> said =
            fs::exists(forked) ? text::words(readFile(forked)) : std::vector<std::string>();
        other = said.empty() ? 0 : text::toNumber<pid_t>(said.front()).value_or(0);
        return other != 0 && sleeps(other);
      });
      started->wait();
      hold.letGo();
    });
    EXPECT_NO_THROW(lock.mark().endLeftovers(std::nullopt, 0s)) << where;
    beside.join();
    beforeSignal = nullptr;
    if (leftover) {
      EXPECT_EQ(leftover->wait(), 128 + SIGKILL) << where;
    }
    ASSERT_NE(other, 0) << where;
    if (eventually([&] { return hasEnded(other); }, 2s)) continue;
    ADD_FAILURE() << "what it forked runs on after the look, held " << where;
    ::kill(other, SIGKILL);
  }
}

// What carries the mark and ends between the look that tells it and the end's meeting it, as each of a chain that forks
// the next and ends may, has ended: what it started just before has an id that the listing did not take, and is looked
// for among the ids handed out since.
TEST_F(Marks, EndWhatAProcessForksAsItEndsBetweenItsLookAndItsEnd) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path go = jobFolder(1).parent_path() / "go", forked = jobFolder(1).parent_path() / "forked";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  std::optional<ChildProcess> started;
  pid_t other = 0;
  bool once = false;
  HeldBySignal hold(SIGUSR1);
  // Held once /proc is open for the second listing, which meets first what starts meanwhile; and as the end asks
  // whether that has been reaped, before it meets it.
  std::optional<InjectedFaults> tracer(
      std::in_place,
      std::vector<std::string>{"-e", "trace=openat", "-e", "inject=openat:signal=SIGUSR1:when=2", "-P", "/proc"});
  std::thread beside([&] {
    if (!hold.awaitHeld()) return;
    tracer.reset();
    started.emplace(step(lock, text::cat("read x < go; sleep 60 & echo $! > ", shellWord(forked), "; exit")));
    eventually([&] {
      return readFile(text::cat("/proc/", started->pid(), "/environ")).find("QMBUILD=") != std::string::npos;
    });
    beforeSignal = [&](pid_t to, int) {
      if (to != started->pid() || std::exchange(once, true)) return;
      std::ofstream(go) << '\n';
      eventually([&] {
        const auto said = fs::exists(forked) ? text::words(readFile(forked)) : std::vector<std::string>();
        other = said.empty() ? 0 : text::toNumber<pid_t>(said.front()).value_or(0);
        return other != 0 && sleeps(other);
      });
      started->wait();
    };
    hold.letGo();
  });
  Leftovers found;
  EXPECT_NO_THROW(found = lock.mark().endLeftovers(std::nullopt, 0s));
  beside.join();
  beforeSignal = nullptr;
  ASSERT_NE(other, 0);
  if (eventually([&] { return hasEnded(other); }, 2s)) return;
  ADD_FAILURE() << "what it forked runs on after the look, which passed over "
                << testing::PrintToString(found.passedOver);
  ::kill(other, SIGKILL);
}

// What somebody has made to end is named at once, but only if it is still there as the look tells what it passed over:
// one that has ended by then, as a process does that is caught in its exit, was left by nobody, and the folder settles.
TEST_F(Marks, NameNothingMadeToEndThatHasEndedByTheTimeTheLookTellsWhatItPassedOver) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  constexpr uid_t kUser = 1'999'999'998;
  constexpr gid_t kGroup = 1'999'999'997;
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  // The closed one's user must enter the temporary folder.
  const auto closedToOthers = temporaryFolderClosedToOthers();
  BuildLock lock = BuildLock::take(1);
  // The closed one is a set-group-id copy of dd, which a user of its own runs, as its build does.
  const fs::path folder = jobFolder(1).parent_path();
  ::chown(root.path().c_str(), kUser, kUser);
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) ::lchown(entry.path().c_str(), kUser, kUser);
  fs::copy_file("/bin/dd", folder / "closed-dd");
  if (::chown((folder / "closed-dd").c_str(), 0, kGroup) != 0) throwSystemError("cannot give away the copy of dd");
  fs::permissions(folder / "closed-dd", static_cast<fs::perms>(02755));
  const std::string asUser = text::cat("setpriv --reuid=", kUser, " --regid=", kUser, " --clear-groups ");
  // Held where its environment can be read, inside an exec, where it cannot yet, and where the kernel keeps it from
  // the build's user.
  const struct {
    std::string_view what, name;
    std::string before, after;
    bool closed = false;
  } cases[] = {
      {"readable", "dd", "exec dd of=/dev/null bs=4096 skip=1 count=1 if=", ""},
      {"inside an exec", "program", "exec ", " 60"},
      {"closed", "closed-dd", text::cat("exec ", asUser, "./closed-dd of=/dev/null bs=4096 skip=1 count=1 if="), "",
       true},
  };
  for (const auto& [what, name, before, after, closed] : cases) {
    if (closed && closedToOthers) {
      std::fprintf(stderr, "Not tried with a closed process: other users may not enter %s\n", closedToOthers->c_str());
      continue;
    }
    lock.noteUnconfinedSteps();
    HeldExec held(folder / text::cat("held-", name));
    ChildProcess& leftover = held.start(step(lock, before + shellWord(held.folder() / "program") + after));
    ASSERT_TRUE(eventually([&] { return held.holds(leftover.pid(), name); })) << what;
    if (closed &&
        readFile(text::cat("/proc/", leftover.pid(), "/status")).find(text::cat("\nGid:\t", kUser, '\t', kGroup)) ==
            std::string::npos) {
      GTEST_SKIP() << "A set-group-id program runs without its group here, as under nosuid or in a user namespace";
    }
    ::kill(leftover.pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return madeToEnd(leftover.pid()); })) << what;

    // The look is held as it first names the process, once it has found it made to end; meanwhile the file system
    // lets it go, and it ends.
    HeldBySignal hold(SIGUSR1);
    std::optional<InjectedFaults> naming(
        std::in_place,
        std::vector<std::string>{"-e", "trace=openat", "-P", text::cat("/proc/", leftover.pid(), "/comm"), "-e",
                                 "inject=openat:signal=SIGUSR1:when=1"});
    bool ended = false;
    std::thread meanwhile([&] {
      if (hold.awaitHeld()) {
        naming.reset();
        held.letGo();
        ended = eventually([&] {
          const auto fields = statFields(leftover.pid());
          return fields && fields->front() == "Z";
        });
      }
      hold.letGo();
    });
    Leftovers leftovers;
    {
      // The thread that lets the file system go stays root, as the server is root's.
      std::optional<BuildUser> user;
      if (closed) user.emplace(kUser, true);
      EXPECT_NO_THROW(leftovers = lock.endLeftovers()) << what;
    }
    meanwhile.join();
    EXPECT_TRUE(ended) << what;
    EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::IsEmpty()) << what;
    EXPECT_TRUE(fs::exists(jobFolder(1) / "nothing-left")) << what;
    EXPECT_EQ(leftover.wait(), 128 + SIGKILL) << what;
  }
}

// Once it has met anything, the look goes round until its deadline, and each round meets again what somebody has made
// to end: it is held once, so that the few descriptors that the look may hold are not spent on it over and over, and
// one that has ended as the look tells what it passed over is not named.
TEST_F(Marks, NameNothingMadeToEndThatHasEndedThoughEveryRoundMetIt) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  HeldExec held(jobFolder(1).parent_path() / "held");
  const std::vector<pid_t> made = madeToEndInReads(held, lock, 2);
  // Asked, it ends at once, and the look goes round until the deadline.
  ChildProcess asked(step(lock, "exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return sleeps(asked.pid()); }));
  // The file system lets them go as the look waits a moment for what it met made to end.
  bool ended = false;
  beforePoll = [&](std::span<const pollfd> descriptors, int) {
    if (descriptors.size() < made.size() || std::exchange(ended, true)) return;
    held.letGo();
    for (const pid_t pid : made) {
      ended = ended && eventually([&] {
                const auto fields = statFields(pid);
                return fields && fields->front() == "Z";
              });
    }
  };
  constexpr rlim_t kDescriptors = 32;
  const Leftovers leftovers = endLeftoversWith(lock, kDescriptors);
  beforePoll = nullptr;
  EXPECT_TRUE(ended);
  EXPECT_THAT(leftovers.ended, testing::ElementsAre(text::cat("process ", asked.pid(), " (sleep)")));
  EXPECT_EQ(asked.wait(), 128 + SIGTERM);
  EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::IsEmpty());
  EXPECT_TRUE(fs::exists(jobFolder(1) / "nothing-left"));
}

// A round that holds as many descriptors as it may, on what it asked, meets what somebody has made to end without one:
// a later round that has room holds it by one, so that it is not named where it has ended by the time the look tells
// what it passed over.
TEST_F(Marks, NameNothingMadeToEndThatHasEndedThoughTheRoundThatFirstMetItHadNoDescriptorLeft) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  constexpr rlim_t kDescriptors = 16;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  // Older, so that the first round meets them first, and holds each of them until the deadline.
  std::deque<ChildProcess> asked = leftoversThatStay(lock, kDescriptors, 1);
  HeldExec held(jobFolder(1).parent_path() / "held");
  const pid_t made = madeToEndInReads(held, lock, 1).front();
  // The look is held as it names the process in the second round, once it holds it by a descriptor; meanwhile the file
  // system lets it go, and it ends.
  HeldBySignal hold(SIGUSR1);
  std::optional<InjectedFaults> naming(
      std::in_place, std::vector<std::string>{"-e", "trace=openat", "-P", text::cat("/proc/", made, "/comm"), "-e",
                                              "inject=openat:signal=SIGUSR1:when=2"});
  bool ended = false;
  std::thread meanwhile([&] {
    if (hold.awaitHeld()) {
      naming.reset();
      held.letGo();
      ended = eventually([&] {
        const auto fields = statFields(made);
        return fields && fields->front() == "Z";
      });
    }
    hold.letGo();
  });
  const Leftovers leftovers = endLeftoversWith(lock, kDescriptors);
  meanwhile.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(leftovers.ended.size(), asked.size());
  for (ChildProcess& child : asked) EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::IsEmpty());
  EXPECT_TRUE(fs::exists(jobFolder(1) / "nothing-left"));
}

// More processes made to end can be held by the kernel at once, each in a read of its own, than the look may hold
// descriptors: each is named, and what carries the mark and runs is ended all the same.
TEST_F(Marks, EndWhatRunsBesideMoreProcessesMadeToEndThanTheLookMayHoldDescriptors) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  constexpr rlim_t kDescriptors = 32;
  constexpr std::size_t kHeld = 2 * kDescriptors;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  HeldExec held(jobFolder(1).parent_path() / "held");
  const std::vector<pid_t> made = madeToEndInReads(held, lock, kHeld);
  ChildProcess runs(step(lock, "exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return sleeps(runs.pid()); }));
  const Leftovers leftovers = endLeftoversWith(lock, kDescriptors);
  EXPECT_THAT(leftovers.ended, testing::ElementsAre(text::cat("process ", runs.pid(), " (sleep)")));
  EXPECT_EQ(runs.wait(), 128 + SIGTERM);
  std::vector<std::string> named;
  for (const pid_t pid : made) named.push_back(text::cat("process ", pid, " (dd), which has been made to end"));
  EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::UnorderedElementsAreArray(named));
  held.letGo();
}

// A build can leave more that runs than the look may hold descriptors: each is ended, over as many rounds as it takes,
// and none is named as one that cannot be looked at. Where the kernel refuses pidfds, each is held by its folder of
// /proc, a descriptor all the same; where it has no call to signal through one, each is signalled by its id while its
// pidfd says that the id is its own.
TEST_F(Marks, EndMoreLeftoversThanTheLookMayHoldDescriptors) {
  if (!alone()) return;
  constexpr rlim_t kDescriptors = 32;
  BuildLock lock = BuildLock::take(1);
  for (const std::string fault :
       {"", "inject=pidfd_open,pidfd_send_signal:error=ENOSYS", "inject=pidfd_send_signal:error=ENOSYS"}) {
    lock.noteUnconfinedSteps();
    std::deque<ChildProcess> left;
    for (rlim_t count = 0; count < 2 * kDescriptors; ++count) left.emplace_back(step(lock, "exec sleep 60"));
    for (const ChildProcess& child : left) {
      ASSERT_TRUE(eventually([&] { return sleeps(child.pid()); }));
    }
    std::optional<InjectedFaults> injected;
    if (!fault.empty())
      injected.emplace(std::vector<std::string>{"-e", "trace=pidfd_open,pidfd_send_signal", "-e", fault});
    const Leftovers leftovers = endLeftoversWith(lock, kDescriptors);
    injected.reset();
    EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::IsEmpty()) << fault;
    EXPECT_EQ(ofTheTest(leftovers.ended).size(), left.size()) << fault;
    // One that a slow look, as under a tracer on a busy machine, reaches only past the deadline is made to end at once.
    for (ChildProcess& child : left) EXPECT_THAT(child.wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL)) << fault;
    EXPECT_NO_THROW(lock.noteTreeEnded()) << fault;
    // Among the machine's processes, the look rightly names others of the user's that are closed to it, as a sudo:
    // the folder settles only where it names nothing.
    EXPECT_EQ(fs::exists(jobFolder(1) / "nothing-left"), leftovers.passedOver.empty())
        << fault << testing::PrintToString(leftovers.passedOver);
  }
}

// What a build left that does not take the asking may be more than the look holds by descriptors at a time: all of it
// is asked before the one grace is over, so that all of it shares that grace, and each is made to end once it is over;
// also where each keeps starting children, which are its own to end in its grace. The shells that the test follows
// never exec, so that the look can tell each at once: what is inside an exec as the look goes by is left to the next
// round. Each child stops as it starts, and the next starts only once the look has ended it: how many rounds the look
// takes is the test's, not the clock's, however busy the machine.
TEST_F(Marks, GiveEveryLeftoverOneGraceThoughThereIsMoreThanTheLookHoldsByDescriptors) {
  if (!alone()) return;
  constexpr rlim_t kDescriptors = 32;
  constexpr std::size_t kBatches = 3;
  for (const std::string_view after : {"sleep 60", "while :; do sh -c 'kill -STOP $$'; done"}) {
    BuildLock lock = BuildLock::take(1);
    lock.noteUnconfinedSteps();
    std::deque<ChildProcess> left = leftoversThatStay(lock, kDescriptors, kBatches, after);
    sentSignals.clear();
    const Leftovers leftovers = endLeftoversWith(lock, kDescriptors);
    EXPECT_GE(ofTheTest(leftovers.ended).size(), left.size()) << after;
    Clock::time_point firstAsked = Clock::time_point::max(), lastAsked = Clock::time_point::min(),
                      firstMade = Clock::time_point::max();
    for (ChildProcess& child : left) {
      const auto asked = firstSent(child.pid(), SIGTERM);
      const auto made = firstSent(child.pid(), SIGKILL);
      EXPECT_EQ(child.wait(), 128 + SIGKILL) << after;
      ASSERT_TRUE(asked && made) << child.pid() << ": " << after;
      firstAsked = std::min(firstAsked, asked->after);
      lastAsked = std::max(lastAsked, asked->after);
      firstMade = std::min(firstMade, made->before);
    }
    // The one deadline runs from the first asking, which may be of a process that a leftover started.
    for (const Sent& sent : sentSignals) {
      if (sent.number == SIGTERM) firstAsked = std::min(firstAsked, sent.after);
    }
    EXPECT_GE(firstMade - firstAsked, kLeftoverGrace) << after;
    // A grace for each batch would have the later ones asked only once the first had been made to end.
    EXPECT_TRUE(lastAsked < firstMade)
        << std::chrono::duration_cast<std::chrono::milliseconds>(lastAsked - firstMade).count()
        << " ms after the first was made to end, the last was asked: " << after;
    EXPECT_THAT(leftovers.passedOver, testing::Not(testing::Contains(testing::HasSubstr("cannot be looked at"))));
    EXPECT_NO_THROW(lock.noteTreeEnded()) << after;
  }
}

// What the look asked may end, and its id go to another leftover, while the rest has its grace: each is named as
// ended, the newcomer too, which is met anew by its start time.
TEST_F(Marks, NameAsEndedWhatWasAskedThoughItsIdGoesToAnotherLeftoverWhileTheRestHasItsGrace) {
  if (!aloneInNamespaces("Handing out a chosen process id", {.asRoot = true})) return;
  constexpr rlim_t kDescriptors = 32;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  // Leftovers that stay for their grace, and one more, found first, that ends once it is asked.
  std::deque<ChildProcess> batch = leftoversThatStay(lock, kDescriptors, 1);
  std::optional<ChildProcess> beyond(std::in_place, step(lock, "exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return sleeps(beyond->pid()); }));
  const ProcessIdentity beyondOne = *identify(beyond->pid());
  std::optional<ChildProcess> newcomer;
  std::string trouble;
  // While the rest has its grace, the one that took the asking ends and its id goes to a marked process.
  std::thread meanwhile([&] {
    try {
      if (beyond->wait() != 128 + SIGTERM) throw std::runtime_error("the one that ends was not asked");
      beyond.reset();
      if (!eventually([&] { return tickHasPassed(beyondOne.startTime); })) throw std::runtime_error("the clock stands");
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(beyondOne.pid - 1));
      // Of a session of its own, as a leftover that leads one: started after an asking in the group of the asked ones,
      // it would be theirs to clean up with, as it comes to the look.
      Command newcomerStep = step(lock, "exec sleep 60");
      newcomerStep.newSession = true;
      newcomer.emplace(newcomerStep);
    } catch (const std::exception& error) {
      trouble = error.what();
    }
  });
  const Leftovers leftovers = endLeftoversWith(lock, kDescriptors);
  meanwhile.join();
  ASSERT_EQ(trouble, "");
  ASSERT_TRUE(newcomer && newcomer->pid() == beyondOne.pid);
  // Started once the end had begun, it is not asked, and is made to end at the deadline.
  EXPECT_EQ(newcomer->wait(), 128 + SIGKILL);
  for (ChildProcess& child : batch) EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // Alone in its namespace, the test has started every process that the look names.
  EXPECT_EQ(leftovers.ended.size(), batch.size() + 2) << testing::PrintToString(leftovers.ended);
}

// What the look asked beside more than it holds by descriptors, and the kernel then holds, is the look's own that does
// not end: named so, once, and never as ended.
TEST_F(Marks, NameWhatWasAskedAndIsHeldInTheKernelAsNotEnded) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  constexpr rlim_t kDescriptors = 32;
  BuildLock lock = BuildLock::take(1);
  lock.noteUnconfinedSteps();
  std::deque<ChildProcess> batch = leftoversThatStay(lock, kDescriptors, 1);
  HeldExec held(jobFolder(1).parent_path() / "held");
  ChildProcess& beyond =
      held.start(step(lock, "exec dd of=/dev/null bs=4096 skip=1 count=1 if=" + shellWord(held.folder() / "program")));
  ASSERT_TRUE(eventually([&] { return held.holds(beyond.pid(), "dd"); }));
  const std::string failure = failedEndWith(lock, kDescriptors);
  held.letGo();
  EXPECT_GT(beyond.wait(), 128);
  for (ChildProcess& child : batch) EXPECT_EQ(child.wait(), 128 + SIGKILL);
  EXPECT_EQ(failure, heldByLeftovers(1, {text::cat("process ", beyond.pid(), " (dd)")}));
}

// What the look asks has its grace to clean up in, though there is more of it than the look holds by descriptors:
// what its trap runs meanwhile is part of that and is not asked to end by a round that meets it; so is what that runs
// in turn, as a script that cleans up runs its programs. The test holds the look in its own thread as it first waits
// for what it asked, until every trap has begun to clean up, and then until all has cleaned up and ended, so that
// nothing races the grace but what the processes do themselves.
TEST_F(Marks, LetWhatIsAskedCleanUpWithinItsGraceThoughTheLookHoldsFewerDescriptors) {
  if (!alone()) return;
  // So many that the look has room for its own work beside what the test reads as it holds it.
  constexpr rlim_t kDescriptors = 16;
  const fs::path folder = jobFolder(1).parent_path();
  const std::string cleaned = shellWord(folder / "cleaned");
  // What the trap runs to clean up stops at once, till the test lets it go on.
  const std::string cleanUp = text::cat("sh -c \"kill -STOP \\$\\$\" && echo >>", cleaned);
  for (const std::string& trap : {cleanUp, "sh " + shellWord(folder / "clean-up")}) {
    BuildLock lock = BuildLock::take(1);
    lock.noteUnconfinedSteps();
    fs::remove(folder / "cleaned");
    writeFile(folder / "clean-up", cleanUp + "\n");
    // Each stops once it has set its trap; the look's SIGCONT lets it take the asking.
    std::deque<ChildProcess> left;
    for (rlim_t count = 0; count < 3 * (kDescriptors / 4); ++count) {
      left.emplace_back(step(lock, text::cat("trap '", trap, "; exit 0' TERM; kill -STOP $$")));
    }
    ASSERT_TRUE(eventually(
        [&] { return std::ranges::all_of(left, [](const ChildProcess& child) { return isStopped(child.pid()); }); }));
    // The last of the line of processes below the child, each the only child of the one before.
    const auto cleaningUp = [](const ChildProcess& child) {
      std::optional<pid_t> last;
      for (pid_t pid = child.pid();;) {
        const auto next = text::toNumber<pid_t>(
            text::trim(readOfProcess(text::cat("/proc/", pid, "/task/", pid, "/children")).value_or("")));
        if (!next) return last;
        last = pid = *next;
      }
    };
    // Bounded, for a look that goes otherwise. What the test reads as it holds the look may find no descriptor to spare
    // for a moment: it reads again.
    const auto holdUntil = [](const std::function<bool()>& condition) {
      return eventually(
          [&] {
            try {
              return condition();
            } catch (const std::exception&) {
              return false;
            }
          },
          5s);
    };
    std::vector<pid_t> work;
    bool beganToCleanUp = false, held = false;
    beforePoll = [&](std::span<const pollfd>, int timeout) {
      if (timeout == 0 || std::exchange(held, true)) return;
      beganToCleanUp = holdUntil([&] {
        work.clear();
        for (const ChildProcess& child : left) {
          const auto cleaning = cleaningUp(child);
          if (!cleaning || !isStopped(*cleaning)) return false;
          work.push_back(*cleaning);
        }
        return true;
      });
      for (const pid_t pid : work) ::kill(pid, SIGCONT);
      holdUntil(
          [&] { return std::ranges::all_of(left, [](const ChildProcess& child) { return hasEnded(child.pid()); }); });
    };
    endLeftoversWith(lock, kDescriptors);
    beforePoll = nullptr;
    // Nothing stays stopped where the look went otherwise.
    for (const pid_t pid : work) ::kill(pid, SIGCONT);
    EXPECT_TRUE(beganToCleanUp) << "what was asked cleans up as the look waits: " << trap;
    for (ChildProcess& child : left) EXPECT_EQ(child.wait(), 0) << trap;
    EXPECT_EQ(readFileIfThere(folder / "cleaned"), std::string(left.size(), '\n')) << trap;
    EXPECT_NO_THROW(lock.noteTreeEnded());
  }
}

/// Looks for the mark while strace holds the look at its `when`th opening of `path` ("2..3" holds it at each of them),
/// and `meanwhile` runs with the hold and the tracer, which it may let go of; fails the test where either throws.
void lookHeldAtOpen(const BuildLock& lock, const std::string& path, std::string_view when,
                    const std::function<void(HeldBySignal&, std::optional<InjectedFaults>&)>& meanwhile) {
  HeldBySignal hold(SIGUSR1);
  std::optional<InjectedFaults> held(
      std::in_place, std::vector<std::string>{"-e", "trace=openat", "-e",
                                              text::cat("inject=openat:signal=SIGUSR1:when=", when), "-P", path});
  std::string trouble;
  std::thread beside([&] {
    try {
      meanwhile(hold, held);
    } catch (const std::exception& error) {
      trouble = error.what();
    }
    hold.letGo();
  });
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  beside.join();
  EXPECT_EQ(trouble, "");
}

TEST_F(Marks, LookAtAProcessThatTakesTheIdOfOneLookedAtAlreadyWhileTheLookLasts) {
  if (!aloneInNamespaces("Handing out a chosen process id", {.asRoot = true})) return;
  const BuildLock lock = BuildLock::take(1);
  // A process that has ended, and whose parent has not reaped it yet, has every look go round once more.
  ChildProcess ended({.arguments = {"true"}});
  siginfo_t info{};
  ::waitid(P_PID, ended.pid(), &info, WEXITED | WNOWAIT);
  std::optional<ChildProcess> first(std::in_place, Command{.arguments = {"sleep", "60"}});
  const ProcessIdentity firstOne = *identify(first->pid());
  std::optional<ChildProcess> later;
  // Once every process has been looked at, the look is held before it asks which id was handed out last.
  lookHeldAtOpen(lock, "/proc/loadavg", "2", [&](HeldBySignal& hold, std::optional<InjectedFaults>& held) {
    if (!hold.awaitHeld()) return;
    held.reset();
    first.reset();
    // Meanwhile the first one's id goes to a marked process: nothing else here takes ids.
    if (!eventually([&] { return tickHasPassed(firstOne.startTime); })) throw std::runtime_error("the clock stands");
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(firstOne.pid - 1));
    later.emplace(step(lock, "exec sleep 60"));
  });
  ASSERT_TRUE(later && later->pid() == firstOne.pid && identify(firstOne.pid) != firstOne);
  // Started as the look began, before anything was asked: asked where it began before the look's moment, and made to
  // end at the deadline where it began later.
  EXPECT_THAT(later->wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL));

  // An id is handed out a moment before its process shows in /proc, and a look at it then finds nobody: past the
  // deadline, as the look kills what it stopped, a marked process shows at an id that the look found nobody at.
  const std::deque<ChildProcess> stays = leftoversThatStay(lock, 4, 1);
  pid_t skipped = 0;
  std::optional<ChildProcess> shown;
  beforeSignal = [&](pid_t, int number) {
    if (number == SIGSTOP && skipped == 0) {
      skipped = lastProcessId();
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(skipped + 10));
    } else if (number == SIGKILL && skipped != 0 && !shown) {
      const pid_t last = lastProcessId();
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(skipped + 4));
      shown.emplace(step(lock, "exec sleep 60"));
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(last));
    }
  };
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  beforeSignal = nullptr;
  ASSERT_TRUE(shown && shown->pid() == skipped + 5);
  ASSERT_FALSE(shown->running()) << "it runs on after the look";
  EXPECT_EQ(shown->wait(), 128 + SIGKILL);

  // So may one show at an id that the listing has passed as the look stops what it finds: it is stopped before anything
  // is killed, as the look that finds nothing more to stop is one of all that /proc lists.
  const std::deque<ChildProcess> more = leftoversThatStay(lock, 4, 1);
  const pid_t top = lastProcessId() + 20;
  writeFile("/proc/sys/kernel/ns_last_pid", text::cat(top));
  std::optional<ChildProcess> passed;
  std::optional<bool> stoppedAtTheKill;
  sentSignals.clear();
  beforeSignal = [&](pid_t, int number) {
    if (number == SIGSTOP && !passed) {
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(top - 15));
      passed.emplace(step(lock, "exec sleep 60"));
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(top));
      eventually([&] { return sleeps(passed->pid()); });
    } else if (number == SIGKILL && passed && !stoppedAtTheKill) {
      // On a busy machine it may not have taken its SIGSTOP by then, but it runs nothing of its own once it went.
      stoppedAtTheKill = firstSent(passed->pid(), SIGSTOP).has_value();
    }
  };
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  beforeSignal = nullptr;
  ASSERT_TRUE(passed && passed->pid() == top - 14);
  EXPECT_EQ(stoppedAtTheKill, true) << "it ran on as the look killed what it had stopped";
  EXPECT_EQ(passed->wait(), 128 + SIGKILL);

  // And so may one whose id was handed out before the listing began, as what forks it lets it show only once the
  // listing has passed it, and then ends: the look at that one, as at the process that has ended here, finds nothing
  // to end, and nothing else has had an id since.
  const pid_t high = lastProcessId() + 20;
  writeFile("/proc/sys/kernel/ns_last_pid", text::cat(high));
  std::optional<ChildProcess> unlisted;
  // Held as the look comes to the process that has ended, once /proc has been listed.
  const std::string endedOne = text::cat("/proc/", ended.pid(), "/stat");
  lookHeldAtOpen(lock, endedOne, "1", [&](HeldBySignal& hold, std::optional<InjectedFaults>& held) {
    if (!hold.awaitHeld()) return;
    held.reset();
    const pid_t last = lastProcessId();
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(high - 15));
    unlisted.emplace(step(lock, "exec sleep 60"));
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(last));
    eventually([&] { return sleeps(unlisted->pid()); });
  });
  ASSERT_TRUE(unlisted && unlisted->pid() == high - 14);
  ASSERT_FALSE(unlisted->running()) << "it runs on after the look";
  EXPECT_THAT(unlisted->wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL));

  // So may one whose id a look at the ids handed out since the listing has passed: the next looks at it again.
  std::optional<ChildProcess> shownLater;
  // Held as the look asks for the first time which id was handed out last since the listing, and as it asks again.
  lookHeldAtOpen(lock, "/proc/loadavg", "2..3", [&](HeldBySignal& hold, std::optional<InjectedFaults>& held) {
    if (!hold.awaitHeld()) return;
    const pid_t handedOut = lastProcessId();
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(handedOut + 5));
    hold.letGo();
    if (!hold.awaitHeld()) return;
    held.reset();
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(handedOut + 1));
    shownLater.emplace(step(lock, "exec sleep 60"));
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(handedOut + 5));
    eventually([&] { return sleeps(shownLater->pid()); });
  });
  ASSERT_TRUE(shownLater);
  ASSERT_FALSE(shownLater->running()) << "it runs on after the look";
  EXPECT_THAT(shownLater->wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL));

  // And so again where it began in a tick before that look: the kernel notes when a process begins a moment before it
  // shows it, so that one that began before a look at its id may show only after it. Its /proc reads as gone to the
  // look's first questions, as it does in that moment.
  std::optional<ChildProcess> begunBefore;
  std::optional<InjectedFaults> unshown;
  // Held as the look asks for the first time which id was handed out last since the listing.
  lookHeldAtOpen(lock, "/proc/loadavg", "2", [&](HeldBySignal& hold, std::optional<InjectedFaults>& held) {
    if (!hold.awaitHeld()) return;
    held.reset();
    begunBefore.emplace(step(lock, "exec sleep 60"));
    const pid_t pid = begunBefore->pid();
    eventually([&] { return sleeps(pid); });
    const auto begun = identify(pid);
    if (!begun || !eventually([&] { return tickHasPassed(begun->startTime); }))
      throw std::runtime_error("the clock stands");
    const std::string folder = text::cat("/proc/", pid);
    unshown.emplace(std::vector<std::string>{"-e", "trace=openat", "-e", "inject=openat:error=ENOENT:when=1..2", "-P",
                                             folder + "/stat", "-P", folder + "/status"});
  });
  unshown.reset();
  ASSERT_TRUE(begunBefore);
  ASSERT_FALSE(begunBefore->running()) << "it runs on after the look";
  EXPECT_THAT(begunBefore->wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL));

  // And so where the ids come round between two looks, or are set back, and then lie past the id that the look before
  // them began from: below it, where they came round before the first of the two, and between the two, where they did
  // before the second; or where they are set back again below what took an id in between, which then lies among those
  // handed out before either look. What took an id in between is looked at all the same.
  struct SetBack {
    std::string_view where;
    /// Where the ids stand at the first look, at the fork and after it, from those that are free and the one handed
    /// out last.
    std::function<pid_t(pid_t free, pid_t handedOut)> atTheLook, atTheFork, afterTheFork;
  };
  const auto asAtTheListing = [](pid_t, pid_t handedOut) { return handedOut; };
  const SetBack setBacks[] = {
      {"below the first", [](pid_t free, pid_t) { return free + 10; }, [](pid_t free, pid_t) { return free + 20; },
       asAtTheListing},
      {"between the two", [](pid_t, pid_t handedOut) { return handedOut + 10; },
       [](pid_t, pid_t handedOut) { return handedOut + 30; }, asAtTheListing},
      {"below the first, and again below the fork", [](pid_t, pid_t handedOut) { return handedOut + 10; },
       [](pid_t free, pid_t) { return free + 50; }, [](pid_t free, pid_t) { return free + 20; }},
  };
  for (const SetBack& setBack : setBacks) {
    const pid_t free = lastProcessId();
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(free + 100));
    std::optional<ChildProcess> setBackOver;
    pid_t forkedAt = 0;
    // Held as the look asks for the first time which id was handed out last since the listing, and as it asks again,
    // when the ids lie where they were at its listing, so that it looks at no id in vain.
    lookHeldAtOpen(lock, "/proc/loadavg", "2..3", [&](HeldBySignal& hold, std::optional<InjectedFaults>& held) {
      if (!hold.awaitHeld()) return;
      const pid_t handedOut = lastProcessId();
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(setBack.atTheLook(free, handedOut)));
      hold.letGo();
      if (!hold.awaitHeld()) return;
      held.reset();
      forkedAt = setBack.atTheFork(free, handedOut);
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(forkedAt));
      setBackOver.emplace(step(lock, "exec sleep 60"));
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(setBack.afterTheFork(free, handedOut)));
      eventually([&] { return sleeps(setBackOver->pid()); });
    });
    ASSERT_TRUE(setBackOver && setBackOver->pid() == forkedAt + 1) << setBack.where;
    ASSERT_FALSE(setBackOver->running()) << "it runs on after the look, set back " << setBack.where;
    EXPECT_THAT(setBackOver->wait(), testing::AnyOf(128 + SIGTERM, 128 + SIGKILL)) << setBack.where;
  }
}

// Past the deadline, while what carries the mark keeps coming, each round stops what it finds, until one finds nothing
// that is not stopped or the stops have lasted as long as a kill may take; then all of it is killed, and what the last
// look finds after that is named: nothing that the look asked is left to run on, nor what the trap of one that it
// asked has started to clean up, though it starts only as the look kills that one.
TEST_F(Marks, KillPastTheDeadlineAllThatTheLookAskedAndWhatItsTrapStartsThoughMoreKeepsComing) {
  if (!alone()) return;
  constexpr rlim_t kDescriptors = 32;
  // Leftovers that do not take the asking, and ones whose trap stops, and then runs a program that stays, as
  // "sleep 61".
  const std::string cleanUp(
      "sleep\0"
      "61\0",
      9);
  for (const std::string_view leftover :
       {"trap \"\" TERM; echo >>\"$SET\"; exec sleep 60",
        "trap \"kill -STOP \\$\\$; sleep 61; :\" TERM; echo >>\"$SET\"; sleep 60 & wait"}) {
    BuildLock lock = BuildLock::take(1);
    lock.noteUnconfinedSteps();
    // Something without the mark keeps starting leftovers, one after the other, for longer than the stops last.
    std::map<std::string, std::string> environment = lock.mark().stepEnvironment();
    const std::string mark = environment.extract("QMBUILD").mapped();
    environment.emplace("MARK", mark);
    const fs::path set = jobFolder(1).parent_path() / "set";
    fs::remove(set);
    environment.emplace("SET", set);
    ChildProcess starting(
        {.arguments = {"sh", "-c",
                       text::cat("while :; do QMBUILD=\"$MARK\" sh -c '", leftover, "' & sleep 0.025; done")},
         .environment = environment,
         .directory = jobFolder(1).parent_path()});
    ASSERT_TRUE(eventually([&] { return fs::exists(set) && readFile(set).size() >= 2 * kDescriptors / 4; }));
    sentSignals.clear();
    // What a trap stopped in goes on to clean up just before the look kills it, the latest that it can. Only what was
    // asked has run its trap.
    const bool cleansUp = leftover.find("kill -STOP") != std::string_view::npos;
    beforeSignal = [&](pid_t to, int number) {
      if (!cleansUp || number != SIGKILL || !firstSent(to, SIGTERM) || !isStopped(to) || ::getpgid(to) != ::getpgrp())
        return;
      ::kill(to, SIGCONT);
      eventually(
          [&] {
            try {
              const auto children = readOfProcess(text::cat("/proc/", to, "/task/", to, "/children")).value_or("");
              return std::ranges::any_of(text::words(children), [&](const std::string& child) {
                return readOfProcess(text::cat("/proc/", child, "/cmdline")) == cleanUp;
              });
            } catch (const std::system_error&) {
              return false;
            }
          },
          5s);
    };
    // Between two that come, a round may find nothing.
    EXPECT_THAT(failedEndWith(lock, kDescriptors), testing::AnyOf("", testing::HasSubstr("does not end"))) << leftover;
    beforeSignal = nullptr;
    ::kill(starting.pid(), SIGKILL);
    std::set<pid_t> asked, made, signalled;
    for (const Sent& sent : sentSignals) {
      if (sent.number == SIGTERM || sent.number == SIGKILL) (sent.number == SIGTERM ? asked : made).insert(sent.to);
      signalled.insert(sent.to);
    }
    EXPECT_GT(asked.size(), kDescriptors / 4) << leftover;
    // What was asked before its trap was set has ended by the asking.
    std::vector<pid_t> notMade;
    std::ranges::set_difference(asked, made, std::back_inserter(notMade));
    EXPECT_TRUE(eventually([&] { return std::ranges::all_of(notMade, [](pid_t pid) { return hasEnded(pid); }); }));
    std::erase_if(notMade, [](pid_t pid) { return hasEnded(pid); });
    EXPECT_THAT(notMade, testing::IsEmpty()) << leftover;
    // What the test starts runs in its process group, also among the machine's processes.
    std::vector<pid_t> cleaningUp;
    for (const pid_t pid : idsIn("/proc")) {
      const auto command = readOfProcess(text::cat("/proc/", pid, "/cmdline"));
      if (::getpgid(pid) == ::getpgrp() && command == cleanUp && !signalled.contains(pid)) cleaningUp.push_back(pid);
    }
    EXPECT_THAT(cleaningUp, testing::IsEmpty()) << leftover;
    // Among the machine's processes, what was started after the look ends only by the next one.
    EXPECT_NO_THROW(lock.endLeftovers()) << leftover;
  }
}

TEST_F(Marks, EndWhatALeftoverStartsWhileItIsLookedForAndThenEnds) {
  if (!alone()) return;
  // The look is let go at once, or only once the patience of the end of a build is over.
  for (const auto longer : {0s, 6s}) {
    const BuildLock lock = BuildLock::take(1);
    const fs::path started = jobFolder(1).parent_path() / "started";
    ChildProcess parent(step(lock, text::cat("kill -STOP $$; sleep 60 & echo $! >", shellWord(started))));
    ASSERT_TRUE(eventually([&] { return isStopped(parent.pid()); }));
    // Once /proc has been listed, the look is held until the parent has started a child, which is not in the list, and
    // has ended before its turn.
    std::optional<InjectedFaults> held(
        std::in_place,
        std::vector<std::string>{"-e", "trace=getdents64", "-e", "inject=getdents64:delay_exit=60000000:when=1"});
    std::thread meanwhile([&] {
      if (eventually([] { return !threadsWaitingIn(::getpid(), SYS_getdents64).empty(); })) {
        ::kill(parent.pid(), SIGCONT);
        parent.wait();
        std::this_thread::sleep_for(longer);
      }
      held.reset();
    });
    EXPECT_NO_THROW(lock.mark().endLeftovers());
    meanwhile.join();
    EXPECT_EQ(parent.wait(), 0);
    const pid_t child = std::stoi(readFile(started));
    EXPECT_TRUE(hasEnded(child)) << "held " << longer.count() << " s longer";
    if (!hasEnded(child)) ::kill(child, SIGKILL);
    fs::remove(started);
  }
}

TEST_F(Marks, AskWhatTheBuildLeftToEndAndMakeItIfItDoesNotWithinTheGrace) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  // The shell's child, a sleep, has the mark too, and ends first: the shell then runs its trap. A shell says when it
  // has set its trap, and a signal that came sooner would be taken as the default.
  const fs::path set = jobFolder(1).parent_path() / "set";
  const auto loop = [&](std::string_view first) {
    return text::cat(first, "; echo >>", shellWord(set), "; while :; do sleep 0.01; done");
  };
  const struct {
    std::string script;
    int status;
  } leftovers[] = {
      {loop("trap 'echo cleaned >cleaned; exit 0' TERM"), 0},
      {loop("trap '' TERM"), 128 + SIGKILL},
      {"kill -STOP $$; while :; do sleep 0.01; done", 128 + SIGTERM},
  };
  std::vector<std::unique_ptr<ChildProcess>> running;
  for (const auto& leftover : leftovers) running.push_back(std::make_unique<ChildProcess>(step(lock, leftover.script)));
  ASSERT_TRUE(eventually([&] { return fs::exists(set) && readFile(set) == "\n\n" && isStopped(running[2]->pid()); }));

  sentSignals.clear();
  const auto start = Clock::now();
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  EXPECT_LT(Clock::now() - start, 5s);
  // The shell that stays is made to end a second after it was asked, which is long enough to clean up, and well
  // before the patience runs out.
  const auto asked = firstSent(running[1]->pid(), SIGTERM);
  const auto made = firstSent(running[1]->pid(), SIGKILL);
  ASSERT_TRUE(asked && made);
  EXPECT_GE(made->before - asked->after, 1s);
  EXPECT_LT(made->after - asked->before, 2s);
  for (std::size_t index = 0; index < running.size(); ++index) {
    EXPECT_EQ(running[index]->wait(), leftovers[index].status) << leftovers[index].script;
  }
  EXPECT_EQ(readFile(jobFolder(1).parent_path() / "cleaned"), "cleaned\n");
}

// What an asked leftover leaves in the background to clean up, as a trap that exits at once does, is that leftover's
// ending: the look leaves it to the leftover's grace, though the leftover itself has ended, rather than ask it. The
// clean-up stops at once, and goes on only once the look holds it or the shell that waits for it.
TEST_F(Marks, LeaveWhatAnAskedLeftoverCleansUpInTheBackgroundToItsGraceThoughTheLeftoverHasEnded) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path set = jobFolder(1).parent_path() / "set", cleaned = jobFolder(1).parent_path() / "cleaned";
  ChildProcess leftover(
      step(lock, text::cat("trap '(sh -c \"kill -STOP \\$\\$\" && echo >>", shellWord(cleaned),
                           ") & exit 0' TERM; echo >>", shellWord(set), "; while :; do sleep 0.01; done")));
  ASSERT_TRUE(eventually([&] { return fs::exists(set); }));
  const std::string stopping("sh\0-c\0kill -STOP $$\0", 20);
  std::atomic<pid_t> cleaning = 0;
  std::thread meanwhile([&] {
    // The look holds the clean-up, or the shell in the background that waits for it, as it may meet that one first.
    const auto held = [&] {
      const auto fields = statFields(cleaning.load());
      const auto above = fields ? statField(*fields, kParentField) : std::nullopt;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const auto number = text::toNumber<int>(entry.path().filename().native());
        const pid_t process = number ? processOf(*number) : 0;
        if (process != 0 && (process == cleaning || std::cmp_equal(process, above.value_or(0)))) return true;
      }
      return false;
    };
    eventually(
        [&] {
          try {
            for (const pid_t pid : idsIn("/proc")) {
              if (readOfProcess(text::cat("/proc/", pid, "/cmdline")) == stopping && isStopped(pid)) cleaning = pid;
            }
            return cleaning != 0 && held();
          } catch (const std::exception&) {
            return false;
          }
        },
        5s);
    if (cleaning != 0) ::kill(cleaning, SIGCONT);
  });
  sentSignals.clear();
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  meanwhile.join();
  EXPECT_EQ(leftover.wait(), 0);
  EXPECT_NE(cleaning, 0);
  EXPECT_FALSE(firstSent(cleaning, SIGTERM));
  EXPECT_EQ(readFileIfThere(cleaned), "\n");
}

// Where the leftover's parent reaps it as soon as it has ended, as init does, the look still knows the group and
// session that its background clean-up came from.
TEST_F(Marks, LeaveWhatAnAskedLeftoverCleansUpInTheBackgroundToItsGraceThoughItsParentReapsItAtOnce) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path set = jobFolder(1).parent_path() / "set", cleaned = jobFolder(1).parent_path() / "cleaned";
  ChildProcess leftover(
      step(lock, text::cat("trap '(sleep 0.3; echo >>", shellWord(cleaned), ") & exit 0' TERM; echo >>", shellWord(set),
                           "; while :; do sleep 0.01; done")));
  ASSERT_TRUE(eventually([&] { return fs::exists(set); }));
  // Asked, it has cleaned up and been reaped before the look goes on.
  int status = -1;
  beforeSignal = [&](pid_t to, int number) {
    if (to == leftover.pid() && number == SIGCONT) status = leftover.wait();
  };
  sentSignals.clear();
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  beforeSignal = nullptr;
  EXPECT_EQ(status, 0);
  std::vector<pid_t> asked;
  for (const Sent& sent : sentSignals) {
    if (sent.number == SIGTERM && sent.to > 0) asked.push_back(sent.to);
  }
  EXPECT_THAT(asked, testing::Contains(leftover.pid()));
  EXPECT_EQ(readFileIfThere(cleaned), "\n") << "asked: " << testing::PrintToString(asked);
}

// What an asked leftover starts to clean up and runs on past the leftover's grace, which it does not share with a
// grace of its own, is made to end with the leftover once that grace is over, and named as ended.
TEST_F(Marks, MakeEndWithTheLeftoverWhatItCleansUpPastItsGraceWithoutAGraceOfItsOwn) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path set = jobFolder(1).parent_path() / "set", cleaning = jobFolder(1).parent_path() / "cleaning";
  ChildProcess leftover(step(lock, text::cat("trap 'sh -c \"trap \\\"\\\" TERM; echo \\$\\$ >", shellWord(cleaning),
                                             "; exec sleep 60\" & sleep 60; exit 0' TERM; echo >>", shellWord(set),
                                             "; while :; do sleep 0.01; done")));
  ASSERT_TRUE(eventually([&] { return fs::exists(set); }));
  sentSignals.clear();
  Leftovers leftovers;
  EXPECT_NO_THROW(leftovers = lock.mark().endLeftovers());
  const auto cleanUp = text::toNumber<pid_t>(text::trim(readFileIfThere(cleaning).value_or("")));
  ASSERT_TRUE(cleanUp);
  EXPECT_EQ(leftover.wait(), 128 + SIGKILL);
  const auto asked = firstSent(leftover.pid(), SIGTERM), made = firstSent(*cleanUp, SIGKILL);
  ASSERT_TRUE(asked && made);
  EXPECT_FALSE(firstSent(*cleanUp, SIGTERM));
  EXPECT_LT(made->before - asked->after, kLeftoverGrace + 500ms);
  EXPECT_THAT(leftovers.ended, testing::Contains(text::cat("process ", *cleanUp, " (sleep)")));
}

// A leftover's grace begins once it has been asked, however long the asking takes on a busy machine.
TEST_F(Marks, GiveTheGraceFromWhenTheLeftoverHasBeenAsked) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  ChildProcess stays(step(lock, "trap '' TERM; exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return sleeps(stays.pid()); }));
  sentSignals.clear();
  {
    // The first signal is held on its way for a while.
    const InjectedFaults injected(
        {"-e", "trace=pidfd_send_signal", "-e", "inject=pidfd_send_signal:delay_enter=300000:when=1"});
    EXPECT_NO_THROW(lock.mark().endLeftovers());
  }
  const auto asked = firstSent(stays.pid(), SIGTERM);
  const auto made = firstSent(stays.pid(), SIGKILL);
  ASSERT_TRUE(asked && made);
  EXPECT_GE(made->before - asked->after, kLeftoverGrace);
  EXPECT_EQ(stays.wait(), 128 + SIGKILL);
}

TEST_F(Marks, PassOverAndNameWhatCannotBeLookedAtAndEndItOnceItCanBe) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  ChildProcess leftover(step(lock, "exec sleep 60"));
  const std::string environment = text::cat("/proc/", leftover.pid(), "/environ");
  ASSERT_TRUE(eventually([&] { return readFile(environment).find("QMBUILD=") != std::string::npos; }));
  const std::string named =
      text::cat("process ", leftover.pid(), " (sleep), which cannot be looked at: Too many open files");
  // No descriptor is to spare for the process, or for reading its environment.
  const std::vector<std::string> faults[] = {
      {"-e", "trace=pidfd_open", "-e", "inject=pidfd_open:error=EMFILE"},
      {"-e", "trace=openat", "-e", "inject=openat:error=EMFILE", "-P", environment},
  };
  for (const auto& injected : faults) {
    std::vector<std::string> passedOver;
    {
      const InjectedFaults held(injected);
      EXPECT_NO_THROW(passedOver = lock.mark().endLeftovers().passedOver) << injected[1];
    }
    EXPECT_THAT(ofTheTest(passedOver), testing::ElementsAre(named)) << injected[1];
    EXPECT_TRUE(leftover.running()) << "it is never signalled by its id alone";
  }
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
}

TEST_F(Marks, EndWhatCarriesTheMarkByItsIdWhereTheKernelRefusesPidfdsAndNameASignalThatItRefuses) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const struct {
    std::string fault;
    /// Whether the signal itself is refused, which nothing gets past.
    bool refused;
  } cases[] = {
      // As a kernel before pidfds, or a filter of system calls that predates them, answers.
      {"inject=pidfd_open,pidfd_send_signal:error=ENOSYS", false},
      {"inject=pidfd_open,pidfd_send_signal:error=EPERM", false},
      // As a security module may refuse a signal to a process of our own user.
      {"inject=pidfd_send_signal:error=EPERM", true},
  };
  for (const auto& [fault, refused] : cases) {
    ChildProcess leftover(step(lock, "exec sleep 60"));
    const std::string environment = text::cat("/proc/", leftover.pid(), "/environ");
    ASSERT_TRUE(eventually([&] { return readFile(environment).find("QMBUILD=") != std::string::npos; })) << fault;
    std::string held;
    Clock::duration took{}, lookAlone{};
    {
      const InjectedFaults injected({"-e", "trace=pidfd_open,pidfd_send_signal", "-e", fault});
      // What a look through the same processes takes under the tracer, which stops it at every call, where the
      // machine's processes are among them: a look for the mark of another job, which nothing carries.
      auto start = Clock::now();
      EXPECT_NO_THROW(BuildLock::take(2).mark().endLeftovers()) << fault;
      lookAlone = Clock::now() - start;
      start = Clock::now();
      try {
        EXPECT_THAT(ofTheTest(lock.mark().endLeftovers().passedOver), testing::IsEmpty()) << fault;
      } catch (const std::runtime_error& error) {
        held = error.what();
      }
      took = Clock::now() - start;
    }
    if (!refused) {
      EXPECT_EQ(held, "") << fault;
      EXPECT_EQ(leftover.wait(), 128 + SIGTERM) << fault;
      continue;
    }
    // Named at once, as what it is, rather than waited for as what only the kernel holds: its grace and its kill.
    EXPECT_LT(took - lookAlone, kKilledWithin)
        << fault << ": a look through the same processes took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lookAlone).count() << " ms";
    EXPECT_EQ(held, heldByLeftovers(1, {text::cat("process ", leftover.pid(),
                                                  " (sleep), to which the kernel refuses a signal: Operation not "
                                                  "permitted")}));
    EXPECT_TRUE(leftover.running()) << fault;
  }
}

TEST_F(Marks, NeverTakeProcessOneForWhatABuildLeftThoughItCannotBeRead) {
  if (!aloneInNamespaces("Looking at process 1", {.asRoot = true})) return;
  const BuildLock lock = BuildLock::take(1);
  ChildProcess leftover(step(lock, "exec sleep 60"));
  const std::string environment = text::cat("/proc/", leftover.pid(), "/environ");
  ASSERT_TRUE(eventually([&] { return readFile(environment).find("QMBUILD=") != std::string::npos; }));
  // The test is process 1 here, which its own look passes over as itself: so a child of it looks, to which /proc
  // shows nothing of process 1, as where even root may not read it.
  const fs::path said = jobFolder(1).parent_path() / "said";
  const pid_t looker = ::fork();
  if (looker == 0) {
    int status = 1;
    try {
      std::vector<std::string> faults = {"-e", "trace=openat", "-e", "inject=openat:error=EACCES"};
      for (const char* file : {"stat", "status", "environ", "comm"}) {
        faults.insert(faults.end(), {"-P", text::cat("/proc/1/", file)});
      }
      const InjectedFaults injected(faults);
      writeFile(said, text::join(lock.mark().endLeftovers().passedOver, "\n"));
      status = 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    ::_exit(status);
  }
  ASSERT_EQ(waitFor(looker), 0);
  EXPECT_EQ(readFile(said), "");
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
}

TEST_F(Marks, EndALeftoverWhoseMainThreadHasEndedWhileAnotherRunsOn) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  ChildProcess leftover(step(lock, "exec " + buildPath("tests/support/lone-thread").native() + " /dev/null"));
  const std::string status = text::cat("/proc/", leftover.pid(), "/status");
  ASSERT_TRUE(eventually([&] {
    const std::string now = readFile(status);
    return now.find("\nState:\tZ") != std::string::npos && now.find("\nThreads:\t2\n") != std::string::npos;
  }));
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  if (leftover.running()) {
    ADD_FAILURE() << "passed over while its second thread runs";
    leftover.stop(SIGKILL);
  } else {
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  }
}

}  // namespace

namespace {

// What the look finds carrying the mark may share its process group with what does not, as a step's service that
// leads a session beside a neighbour started without the mark, which forks the next and ends: only what the look found
// as the build's is signalled, never the group. The neighbour is held stopped until the look has listed /proc once it
// has made the leftover end; then it starts the next and ends, so that all that the listing showed of the group carries
// the mark or has ended.
TEST_F(Marks, SignalNothingThatWasNotFoundAsTheBuildsThoughItSharesAGroupWithALeftover) {
  if (!alone()) return;
  const BuildLock lock = BuildLock::take(1);
  const fs::path folder = jobFolder(1).parent_path();
  Command group = step(lock, text::cat("trap '' TERM; env -u QMBUILD sh -c 'kill -STOP $$; sleep 60 & echo $! >next' &",
                                       " echo $! >neighbour; exec sleep 60"));
  group.newSession = true;
  ChildProcess leftover(group);
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "neighbour") && !readFile(folder / "neighbour").empty(); }));
  const pid_t neighbour = std::stoi(readFile(folder / "neighbour"));
  ASSERT_TRUE(eventually([&] { return isStopped(neighbour) && sleeps(leftover.pid()); }));
  std::optional<InjectedFaults> listing;
  beforeSignal = [&](pid_t to, int number) {
    if (to == leftover.pid() && number == SIGKILL && !listing) {
      listing.emplace(
          std::vector<std::string>{"-e", "trace=getdents64", "-e", "inject=getdents64:delay_exit=60000000:when=1"});
    }
  };
  std::thread meanwhile([&] {
    if (eventually([] { return !threadsWaitingIn(::getpid(), SYS_getdents64).empty(); })) {
      ::kill(neighbour, SIGCONT);
      eventually(
          [&] { return fs::exists(folder / "next") && !readFile(folder / "next").empty() && hasEnded(neighbour); });
    }
    listing.reset();
  });
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  meanwhile.join();
  beforeSignal = nullptr;
  EXPECT_EQ(leftover.wait(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(folder / "next"));
  const pid_t next = std::stoi(readFile(folder / "next"));
  EXPECT_FALSE(hasEnded(next)) << "the neighbour's next was ended with the leftover's group";
  ::kill(next, SIGKILL);
}

// A process of the user held inside an exec delays nothing of what a killed build left: the next build asks its
// TERM-ignoring leftover at once and kills it by the one deadline. One held since before the build is none of what it
// left, and costs no look anything; one held since the build began is waited for once, after the kill, and every later
// build passes it over at once, without a word, and takes no longer for it than a build alone.
TEST_F(Marks, EndWhatAKilledBuildLeftByItsDeadlineBesideAProcessHeldInsideAnExecAndWaitForThatOnceAtMost) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  for (const bool sinceBefore : {true, false}) {
    std::optional<Clock::duration> alone, afterAlone;
    for (const bool beside : {false, true}) {
      const std::string what = text::cat(sinceBefore ? "since before" : "since the build", beside ? ", beside" : "");
      fs::remove_all(jobFolder(1));
      std::optional<HeldExec> held;
      pid_t stranger = 0;
      const auto hold = [&] {
        held.emplace(jobFolder(1).parent_path() / "held");
        stranger = held->start({.arguments = {"./program", "600"}, .directory = held->folder()}).pid();
        ASSERT_TRUE(eventually([&] { return held->holds(stranger); })) << what;
        ASSERT_TRUE(eventually([&] { return ticksNow() > identify(stranger)->startTime; })) << what;
      };
      if (beside && sinceBefore) hold();
      std::optional<BuildLock> lock = BuildLock::take(1);
      lock->noteUnconfinedSteps();
      Command left = step(*lock, "trap '' TERM; exec sleep 600");
      left.newSession = true;
      ChildProcess leftover(left);
      if (beside && !sinceBefore) hold();
      // Once it runs sleep, its shell has set the trap, which an asking before it would not meet.
      ASSERT_TRUE(eventually([&] { return sleeps(leftover.pid()); }));
      // The build that left it is killed: the next one takes the folder.
      lock.reset();
      lock = BuildLock::take(1);
      sentSignals.clear();
      auto start = Clock::now();
      Leftovers leftovers;
      EXPECT_NO_THROW(leftovers = lock->endLeftovers()) << what;
      const auto took = Clock::now() - start;
      const auto asked = firstSent(leftover.pid(), SIGTERM);
      const auto killed = firstSent(leftover.pid(), SIGKILL);
      ASSERT_TRUE(asked && killed) << what;
      EXPECT_LT(asked->after - start, 1s) << what;
      EXPECT_LT(killed->after - start, 2s) << what;
      EXPECT_EQ(leftover.wait(), 128 + SIGKILL) << what;
      const bool named = beside && !sinceBefore;
      EXPECT_EQ(ofTheTest(leftovers.passedOver),
                named ? std::vector{text::cat("process ", stranger, " (program), whose environment cannot be read yet")}
                      : std::vector<std::string>{})
          << what;
      // And the build after it.
      lock.reset();
      lock = BuildLock::take(1);
      start = Clock::now();
      EXPECT_NO_THROW(leftovers = lock->endLeftovers()) << what;
      const auto after = Clock::now() - start;
      EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::IsEmpty()) << what;
      if (!beside) {
        alone = took;
        afterAlone = after;
        continue;
      }
      const auto ms = [](Clock::duration time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
      };
      if (sinceBefore) {
        EXPECT_LT(took - *alone, 2s) << "alone " << ms(*alone) << " ms, beside " << ms(took) << " ms";
      }
      EXPECT_LT(after - *afterAlone, 1s) << what << ": alone " << ms(*afterAlone) << " ms, beside " << ms(after)
                                         << " ms";
      EXPECT_TRUE(held->holds(stranger)) << what;
      // Should it come out of its exec carrying the mark, the next look ends it.
      EXPECT_EQ(fs::exists(jobFolder(1) / "nothing-left"), sinceBefore) << what;
      lock.reset();
      held->letGo();
    }
  }
}

// A process held inside an exec since a killed build, which the job daemon's look passed over at once, is ended by a
// later look once it comes out of its exec carrying the mark: before that look, or while it waits for it. The job
// daemon's look has no patience to spend, so what it met inside an exec for its last second costs the next build its
// patience all the same, and a leftover whose exec takes longer than that, on a busy machine, is ended then.
TEST_F(Marks, EndAProcessHeldInsideAnExecThatComesOutOfItCarryingTheMarkAtALaterLook) {
  constexpr std::string_view kWhat = "Holding a process inside an exec";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  for (const bool whileItWaits : {false, true}) {
    fs::remove_all(jobFolder(1));
    std::optional<BuildLock> lock = BuildLock::take(1);
    lock->noteUnconfinedSteps();
    HeldExec held(jobFolder(1).parent_path() / "held");
    ChildProcess& leftover = held.start(step(*lock, text::cat("exec ", shellWord(held.folder() / "program"), " 600")));
    ASSERT_TRUE(eventually([&] { return held.holds(leftover.pid()); }));
    lock.reset();
    lock = BuildLock::take(1);
    EXPECT_THAT(ofTheTest(lock->endLeftovers(0s).passedOver),
                testing::ElementsAre(
                    text::cat("process ", leftover.pid(), " (program), whose environment cannot be read yet")));
    EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left"));
    if (!whileItWaits) {
      held.letGo();
      ASSERT_TRUE(eventually([&] {
        return readFile(text::cat("/proc/", leftover.pid(), "/environ")).find("QMBUILD=") != std::string::npos;
      }));
    }
    lock.reset();
    lock = BuildLock::take(1);
    std::thread meanwhile([&] {
      // The look waits a moment between looks at what it cannot tell yet.
      if (whileItWaits && eventually([] { return !threadsWaitingIn(::getpid(), SYS_clock_nanosleep).empty(); }, 10s))
        held.letGo();
    });
    Leftovers leftovers;
    EXPECT_NO_THROW(leftovers = lock->endLeftovers()) << whileItWaits;
    meanwhile.join();
    EXPECT_THAT(leftovers.ended, testing::ElementsAre(text::cat("process ", leftover.pid(), " (program)")))
        << whileItWaits;
    held.letGo();
    if (leftover.running()) {
      ADD_FAILURE() << "passed over inside its exec";
      leftover.stop(SIGKILL);
      continue;
    }
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(jobFolder(1) / "nothing-left")) << whileItWaits;
  }
}

// What a look kept of what it found held inside an exec is read back as the machine is now: a line names a process by
// its id and start time, which is told all the same, and what does not parse, or cannot be read, is named.
TEST_F(Marks, TellWhatAnEarlierLookKeptAsHeldInsideAnExecAsItIsNowAndNameWhatCannotBeRead) {
  if (!alone()) return;
  std::optional<BuildLock> lock = BuildLock::take(1);
  lock->noteUnconfinedSteps();
  ChildProcess leftover(step(*lock, "exec sleep 60"));
  // Out of its exec into sleep: the look passes over at once one that the note keeps while it is inside an exec.
  ASSERT_TRUE(eventually([&] { return sleeps(leftover.pid()); }));
  const fs::path kept = jobFolder(1) / "held-in-exec";
  writeFile(kept, text::cat(bootId(), ' ', leftover.pid(), ' ', identify(leftover.pid())->startTime, "\ndamaged\n"));
  lock.reset();
  lock = BuildLock::take(1);
  Leftovers leftovers;
  EXPECT_NO_THROW(leftovers = lock->endLeftovers());
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  EXPECT_THAT(ofTheTest(leftovers.passedOver),
              testing::ElementsAre(text::cat("the line \"damaged\" of ", kept.native(), ", which does not parse")));
  EXPECT_FALSE(fs::exists(kept));
  // In its place, a pipe that nobody writes to, which is never waited on.
  ASSERT_EQ(::mkfifo(kept.c_str(), 0644), 0);
  lock.reset();
  lock = BuildLock::take(1);
  EXPECT_NO_THROW(leftovers = lock->endLeftovers());
  EXPECT_THAT(ofTheTest(leftovers.passedOver),
              testing::ElementsAre(kept.native() + " is no regular file: Invalid argument"));
  EXPECT_FALSE(fs::exists(kept));
}

// What the look has ended is told though the note of what is held inside an exec cannot be kept, as where a folder that
// cannot be emptied stands in its place (for a user who is not root, one closed to them; for root, a mount): the note
// is named, and the folder of the job stays to be looked through again.
TEST_F(Marks, TellWhatTheLookEndedThoughTheNoteOfWhatIsHeldInsideAnExecCannotBeKept) {
  const bool privileged = isRoot();
  if (privileged ? !aloneInNamespaces("Mounting in a job's folder", {.asRoot = true, .mounts = true}) : !alone())
    return;
  std::optional<BuildLock> lock = BuildLock::take(1);
  lock->noteUnconfinedSteps();
  ChildProcess leftover(step(*lock, "exec sleep 60"));
  ASSERT_TRUE(eventually(
      [&] { return readFile(text::cat("/proc/", leftover.pid(), "/environ")).find("QMBUILD=") != std::string::npos; }));
  const fs::path kept = jobFolder(1) / "held-in-exec", inside = kept / "inside";
  fs::create_directories(inside);
  if (privileged) {
    ASSERT_EQ(::mount("tmpfs", inside.c_str(), "tmpfs", 0, nullptr), 0);
  } else {
    writeFile(inside / "file", "kept\n");
    fs::permissions(inside, fs::perms::owner_read | fs::perms::owner_exec);
  }
  lock.reset();
  lock = BuildLock::take(1);
  Leftovers leftovers;
  EXPECT_NO_THROW(leftovers = lock->endLeftovers());
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  EXPECT_THAT(ofOurs(leftovers.ended, {leftover.pid()}),
              testing::ElementsAre(testing::StartsWith(text::cat("process ", leftover.pid(), " ("))));
  EXPECT_THAT(ofTheTest(leftovers.passedOver),
              testing::ElementsAre(kept.native() + " is no regular file: Invalid argument",
                                   testing::StartsWith("cannot remove " + kept.native() + ':')));
  EXPECT_FALSE(fs::exists(jobFolder(1) / "nothing-left"));
  if (privileged) {
    ::umount2(inside.c_str(), MNT_DETACH);
  } else {
    fs::permissions(inside, fs::perms::owner_all);
  }
}

// So too where the folder cannot be tidied once the look has ended what it found: where its file system has gone
// read-only, it cannot say that nothing is left; where a mount stands in the steps' temporary folder, that cannot be
// removed. What cannot be done is named, and the folder stays to be looked through again.
TEST_F(Marks, TellWhatTheLookEndedThoughTheFolderCannotBeTidiedAfterIt) {
  if (!aloneInNamespaces("Mounting in a job's folder", {.asRoot = true, .mounts = true})) return;
  const fs::path folder = jobFolder(1), temporary = folder / "tmp";
  const auto readOnly = [&] {
    EXPECT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    return folder;
  };
  const auto mountedInTemporary = [&] {
    fs::create_directories(temporary / "mounted");
    EXPECT_EQ(::mount("tmpfs", (temporary / "mounted").c_str(), "tmpfs", 0, nullptr), 0);
    return temporary / "mounted";
  };
  const std::vector<std::tuple<std::function<fs::path()>, std::string>> cases{
      {readOnly, "cannot write " + (folder / "nothing-left").native() + ": Read-only file system"},
      {mountedInTemporary, "cannot remove " + temporary.native() + ": "}};
  for (const auto& [standIn, said] : cases) {
    std::optional<BuildLock> lock = BuildLock::take(1);
    lock->noteUnconfinedSteps();
    ChildProcess leftover(step(*lock, "exec sleep 60"));
    // Out of its exec: inside it, ours would read as not laid out yet, which the look waits for and names.
    ASSERT_TRUE(eventually([&] {
      return readFile(text::cat("/proc/", leftover.pid(), "/environ")).find("QMBUILD=") != std::string::npos;
    }));
    lock.reset();
    // Taken again once the mount is there, so that the lock's folder is the one below it.
    const fs::path mounted = standIn();
    lock = BuildLock::take(1);
    Leftovers leftovers;
    EXPECT_NO_THROW(leftovers = lock->endLeftovers()) << said;
    EXPECT_EQ(leftover.wait(), 128 + SIGTERM) << said;
    EXPECT_THAT(ofOurs(leftovers.ended, {leftover.pid()}),
                testing::ElementsAre(testing::StartsWith(text::cat("process ", leftover.pid(), " ("))));
    EXPECT_THAT(ofTheTest(leftovers.passedOver), testing::ElementsAre(testing::StartsWith(said)));
    lock.reset();
    EXPECT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0);
    EXPECT_FALSE(fs::exists(folder / "nothing-left")) << said;
    fs::remove_all(temporary);
  }
}

}  // namespace
