#include "common/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/text.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

/// The id by which /proc shows the process that has the id here.
std::optional<pid_t> shownId(pid_t pid) {
  const FileDescriptor handle(::pidfd_open(pid, 0));
  if (!handle) return std::nullopt;
  constexpr std::string_view kId = "\nPid:\t";
  const std::string info = '\n' + readFile(text::cat("/proc/self/fdinfo/", handle.get()));
  const std::size_t line = info.find(kId);
  return line == std::string::npos ? std::nullopt : text::toNumber<pid_t>(text::words(info.substr(line)).at(1));
}

/// Whether the signal waits for the stopped process that /proc shows by the id, where it stays until it goes on.
bool waitsFor(pid_t shown, int number) {
  const std::string status = readFile(text::cat("/proc/", shown, "/status"));
  const std::uint64_t bit = std::uint64_t{1} << (number - 1);
  for (const std::string_view pending : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
    const std::size_t line = status.find(pending);
    if (line != std::string::npos && (std::stoull(status.substr(line + pending.size()), nullptr, 16) & bit) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(Process, CapturesBothStreamsAndTheStatus) {
  const std::string input(1 << 20, 'x');
  const auto result = capture(
      {.arguments = {"sh", "-c", "cat; echo \"$1$WORD\" >&2; exit 3", "sh", "$(a b)"}, .environment = {{"WORD", "!"}}},
      input);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, input);
  EXPECT_EQ(result.errors, "$(a b)!\n");
}

TEST(Process, TellsASignalAndAMissingProgramFromSuccess) {
  EXPECT_EQ(run({.arguments = {"sh", "-c", "kill -9 $$"}}), 137);
  EXPECT_THROW(run({.arguments = {"/no/such/program"}}), std::system_error);
}

TEST(Process, ChildrenInheritNoDescriptorButTheirStandardStreams) {
  const FileDescriptor open(::open("/dev/null", O_RDONLY));
  // Also where close_range is refused, as by a kernel that lacks it.
  for (const bool refused : {false, true}) {
    std::optional<InjectedFaults> injected;
    if (refused) injected.emplace(std::vector<std::string>{"-f", "-e", "inject=close_range:error=ENOSYS"});
    EXPECT_NE(run({.arguments = {"test", "-e", text::cat("/proc/self/fd/", open.get())}}), 0) << refused;
    EXPECT_EQ(capture({.arguments = {"sh", "-c", "ls /proc/$$/fd"}}).output, "0\n1\n2\n") << refused;
  }
}

// A child works in a folder of its own, so a relative root would name another installation there.
TEST(Process, ChildrenAreGivenTheResolvedRoot) {
  const TemporaryDirectory scratch("process");
  const auto base = std::filesystem::canonical(scratch.path());
  std::filesystem::create_directories(base / "q");
  std::filesystem::create_directory_symlink("q", base / "link");
  const WorkingFolder cwd(base);
  // A program resolves each spelling once, so this one is its own among the tests.
  const ScopedVariable root("QMROOT", "link/../link/");
  const Command shown{.arguments = {"sh", "-c", "printf %s \"$QMROOT\""}, .directory = "/"};
  EXPECT_EQ(capture(shown).output, (base / "q").native());
  // One that the command names is its own, taken in the folder where it runs.
  Command named = shown;
  named.environment["QMROOT"] = "q";
  EXPECT_EQ(capture(named).output, "q");
}

TEST(Process, OnlyItsEndTellsThatAProcessIsGone) {
  ChildProcess sleeper({.arguments = {"sleep", "600"}});
  const ProcessIdentity living = *identify(sleeper.pid());
  EXPECT_EQ(living.boot, bootId());
  EXPECT_TRUE(openProcess(living));
  EXPECT_FALSE(openProcess({living.pid, living.startTime + 1, living.boot})) << "a later process with the id";
  EXPECT_FALSE(openProcess({living.pid, living.startTime, "a boot before this one"}));

  // Without a descriptor to spare, nothing is known.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  limit.rlim_cur = ::dup(STDIN_FILENO);
  ::close(static_cast<int>(limit.rlim_cur));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_THROW(identify(living.pid), std::system_error);
  EXPECT_THROW(openProcess(living), std::system_error);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  // Reaped between the look up of its folder and the open of a file there, it gives ESRCH, which is its end as well.
  {
    const std::string stat = text::cat("/proc/", living.pid, "/stat");
    const InjectedFaults injected({"-e", "trace=openat", "-e", "inject=openat:error=ESRCH", "-P", stat});
    EXPECT_EQ(identify(living.pid), std::nullopt);
  }

  sleeper.stop(SIGKILL);
  EXPECT_NE(identify(living.pid), living);
  EXPECT_FALSE(openProcess(living));

  // A thread of another process that has the id by now, which no pidfd opens.
  const SecondThread thread;
  EXPECT_FALSE(openProcessId(thread.id()));
  EXPECT_FALSE(openProcess({thread.id(), living.startTime, living.boot}));
  EXPECT_FALSE(openProcess(*identify(thread.id()))) << "even at its own start time";
}

// Where /proc is an ancestor namespace's, the id that /proc gives a process names another one here, or none: a signal
// that could only go by such an id does not go, and the caller is told so.
TEST(Process, NoSignalGoesByAnIdThatProcOfAnotherNamespaceGives) {
  if (!requireUserNamespace("A namespace of process ids whose /proc is its parent's")) return;
  const int status = inNamespaceWithOurProc([] {
    const auto fail = [](const char* why) {
      std::fprintf(stderr, "%s\n", why);
      return 1;
    };
    ChildProcess target({.arguments = {"sleep", "60"}});
    const auto shown = shownId(target.pid());
    if (!shown || *shown == target.pid()) return fail("/proc gives the target no id of its own");
    struct Case {
      long refused;
      pid_t target;
      const char* what;
    };
    // Where pidfds are refused, a look holds the target by its folder of /proc, named by the id that /proc gives it;
    // where only the call that signals through one is, it finds that id in the pidfd's fdinfo.
    int failed = 0;
    for (const auto& [refused, id, what] : {Case{__NR_pidfd_open, *shown, "pidfd_open refused"},
                                            Case{__NR_pidfd_send_signal, target.pid(), "pidfd_send_signal refused"}}) {
      // A process of ours that has the id that /proc gives the target, stopped so that a signal sent to it stays.
      writeFile("/proc/sys/kernel/ns_last_pid", text::cat(*shown - 1));
      ChildProcess bystander({.arguments = {"sleep", "60"}});
      const auto bystanderShown = shownId(bystander.pid());
      int stopped = 0;
      if (bystander.pid() != *shown || !bystanderShown || ::kill(bystander.pid(), SIGSTOP) != 0 ||
          ::waitpid(bystander.pid(), &stopped, WUNTRACED) != bystander.pid() || !WIFSTOPPED(stopped)) {
        return fail("cannot start a stopped process with the id that /proc gives the target");
      }
      const pid_t trying = ::fork();
      if (trying == 0) {
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !refuseCalls({refused}, ENOSYS)) {
          std::perror("cannot refuse the call");
          ::_exit(1);
        }
        try {
          const FileDescriptor handle = openProcessId(id);
          ::_exit(handle && sendSignal(handle, SIGTERM) != 0 ? 0 : 1);
        } catch (const std::system_error&) {
          ::_exit(0);
        }
      }
      const bool told = waitFor(trying) == 0, signalled = waitsFor(*bystanderShown, SIGTERM);
      if (!told) std::fprintf(stderr, "%s: the signal went, or nothing was said\n", what);
      if (signalled)
        std::fprintf(stderr, "%s: a process of ours that has the target's id in /proc was signalled\n", what);
      failed += !told || signalled;
    }
    return failed;
  });
  EXPECT_EQ(status, 0);
}

// What has come to the reaper in the group and session of an asked process is left to that one's grace only if it
// started after the asking. Start times are in clock ticks: of two that started in the tick of the asking, one before
// it and one after, the ids tell which is which, so that the one before is asked as any other.
TEST(Graces, LeaveToAGraceWhatTheGroupStartsAfterTheAskingAndNothingStartedBeforeItInTheSameTick) {
  const Command sleep{.arguments = {"sleep", "60"}};
  ChildProcess asked(sleep), before(sleep);
  Graces graces(::getpid());
  const ProcessMoment moment = graces.moment();
  ChildProcess after(sleep);
  const auto askedOne = identify(asked.pid()), beforeOne = identify(before.pid()), afterOne = identify(after.pid());
  ASSERT_TRUE(askedOne && beforeOne && afterOne);
  for (const auto& [child, left] : {std::pair{*beforeOne, false}, std::pair{*afterOne, true}}) {
    ProcessMoment inItsTick = moment;
    inItsTick.ticks = child.startTime;
    Graces asking(::getpid());
    asking.asked(Graces::asking(*askedOne), inItsTick, Graces::Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(asking.endingBy(child), left ? askedOne : std::nullopt) << child.pid;
  }
}

// Ids come round, from the highest that there may be to the lowest. Of the group, in the tick of the asking, one that
// started before it has a higher id than the last one then where they came round in between, and one that starts after
// it a lower one where they come round since: the first is asked as any other, and the second is left to the grace.
TEST(Graces, TellByIdsThatComeRoundWhatStartedInTheTickOfTheAskingBeforeItAndWhatAfter) {
  if (!aloneInNamespaces("Handing out chosen process ids", {.asRoot = true})) return;
  const Command sleep{.arguments = {"sleep", "60"}};
  ChildProcess asked(sleep);
  const auto askedOne = identify(asked.pid());
  const auto highest = highestProcessId();
  ASSERT_TRUE(askedOne && highest);
  for (const bool roundBefore : {true, false}) {
    const char* const as = roundBefore ? "come round before the asking" : "come round after it";
    // The next ids are the highest that there may be, and then the lowest again.
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(*highest - 3));
    Graces graces(::getpid());
    std::optional<ProcessMoment> moment;
    if (!roundBefore) moment = graces.moment();
    ChildProcess first(sleep), second(sleep), third(sleep);
    ASSERT_LT(third.pid(), first.pid()) << as;
    if (roundBefore) moment = graces.moment();
    const auto child = identify(roundBefore ? first.pid() : third.pid());
    ASSERT_TRUE(child) << as;
    moment->ticks = child->startTime;
    graces.asked(Graces::asking(*askedOne), *moment, Graces::Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(graces.endingBy(*child), roundBefore ? std::nullopt : askedOne) << as;
  }
}

// Ids set back, or forward, as a program that restores processes sets them, between the start of one of the group and
// the asking in the same tick, put its id among those handed out after the asking, once enough have been since: it
// started before the asking all the same, and is asked as any other rather than held back for the grace.
TEST(Graces, TellNothingByIdsSetBetweenAStartAndTheAskingInItsTick) {
  if (!aloneInNamespaces("Handing out chosen process ids", {.asRoot = true})) return;
  const Command sleep{.arguments = {"sleep", "60"}};
  ChildProcess asked(sleep);
  const auto askedOne = identify(asked.pid());
  const auto highest = highestProcessId();
  ASSERT_TRUE(askedOne && highest);
  constexpr pid_t kBefore = 1000;
  for (const pid_t setTo : {kBefore - 100, *highest - 5}) {
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(kBefore - 1));
    Graces graces(::getpid());
    ChildProcess before(sleep);
    ASSERT_EQ(before.pid(), kBefore);
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(setTo));
    ProcessMoment moment = graces.moment();
    // What starts since takes the ids up to the one before's, and past it.
    for (pid_t started = 0; started <= kBefore || started > kBefore + 10;) {
      started = spawn({.arguments = {"true"}});
      waitFor(started);
    }
    const auto beforeOne = identify(before.pid());
    ASSERT_TRUE(beforeOne) << setTo;
    moment.ticks = beforeOne->startTime;
    graces.asked(Graces::asking(*askedOne), moment, Graces::Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(graces.endingBy(*beforeOne), std::nullopt) << "set to " << setTo;
  }
}

// Once told to have started after the asking, a clean-up stays so for the rest of its grace, though the ids tell
// nothing more by a later look: set back since, as here, or come round, as they soon do in a namespace of few. That
// look would ask it, cutting its grace short.
TEST(Graces, KeepWhatTheyHaveToldStartedAfterTheAskingThoughTheIdsTellNothingMoreSince) {
  if (!aloneInNamespaces("Handing out chosen process ids", {.asRoot = true})) return;
  constexpr pid_t kFrom = 5000, kBack = 1000;
  writeFile("/proc/sys/kernel/ns_last_pid", text::cat(kFrom));
  const Command sleep{.arguments = {"sleep", "60"}};
  ChildProcess asked(sleep);
  Graces graces(::getpid());
  ProcessMoment moment = graces.moment();
  ChildProcess after(sleep);
  const auto askedOne = identify(asked.pid()), afterOne = identify(after.pid());
  ASSERT_TRUE(askedOne && afterOne);
  moment.ticks = afterOne->startTime;
  graces.asked(Graces::asking(*askedOne), moment, Graces::Clock::now() + std::chrono::minutes(1));
  ASSERT_EQ(graces.endingBy(*afterOne), askedOne);
  writeFile("/proc/sys/kernel/ns_last_pid", text::cat(kBack));
  waitFor(spawn({.arguments = {"true"}}));
  ASSERT_FALSE(moment.isBefore(*afterOne)) << "the ids tell nothing more by now";
  EXPECT_EQ(graces.endingBy(*afterOne), askedOne);
}

// Ids set back or on since a count, as a program that restores processes sets them, may hand out again any id that
// was handed out before it, as the ids that have come round would: a look that passes over what has an id up to the
// last one then, as having begun before, would pass over what starts with such an id since.
TEST(Process, TellThatTheIdsMayHaveComeRoundWhereTheyHaveBeenSetSinceACount) {
  if (!aloneInNamespaces("Handing out chosen process ids", {.asRoot = true})) return;
  const auto highest = highestProcessId();
  ASSERT_TRUE(highest);
  constexpr pid_t kLast = 1000;
  for (const pid_t setTo : {kLast - 100, *highest - 5, kLast + 2}) {
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(kLast));
    const std::uint64_t started = startedSinceBoot();
    const ProcessCount count{started, lastProcessId()};
    EXPECT_FALSE(idsMayHaveComeRoundSince(count)) << setTo;
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(setTo));
    waitFor(spawn({.arguments = {"true"}}));
    EXPECT_EQ(idsMayHaveComeRoundSince(count), setTo != kLast + 2) << "set to " << setTo;
  }
}
