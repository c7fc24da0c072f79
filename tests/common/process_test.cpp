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
