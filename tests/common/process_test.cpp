#include "common/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include "common/files.h"
#include "common/text.h"
#include "support/process_state.h"
#include "support/programs.h"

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
    asking.asked(*askedOne, inItsTick, Graces::Clock::now() + std::chrono::minutes(1));
    EXPECT_EQ(asking.endingBy(child), left ? askedOne : std::nullopt) << child.pid;
  }
}
