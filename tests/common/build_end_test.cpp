// Every end of what a build leaves meets it by the same rule: a step's namespace, build-job's walk of its tree, the job
// daemon's walk of the tree that it adopted, and the next build's look by the mark, for a build-job that was killed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/build_lock.h"
#include "common/build_mark.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/process_tree.h"
#include "common/text.h"
#include "libqmcgen/safe_string.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class End { Namespace, Build, JobDaemon, Mark };
constexpr End kEnds[] = {End::Namespace, End::Build, End::JobDaemon, End::Mark};

std::string_view nameOf(End end) {
  switch (end) {
    case End::Namespace: return "the step's namespace";
    case End::Build: return "build-job's walk";
    case End::JobDaemon: return "the job daemon's walk";
    case End::Mark: return "the look by mark";
  }
  return "";
}

/// How an end went: what it named as not ended, or why this end cannot be had here.
struct Ended {
  std::vector<std::string> notEnded;
  std::string unavailable;
};

/// Runs the shell script as a step of a build of job 1 whose end is `end`, lets it return, and ends what it left as
/// that end does. The walks run in a process of their own that adopts orphans and leads its group, as build-job does
/// under the job daemon; the look by mark follows a build-job that led its session and ended without a word, as one
/// that was killed.
Ended endAfterStep(End end, const std::string& script, const std::map<std::string, std::string>& environment) {
  Command step{.arguments = {"sh", "-c", script}, .environment = environment};
  if (end == End::Namespace) {
    StepConfinement confinement;
    const auto started = confinement.start(step);
    if (!started) return {{}, *confinement.refusal()};
    return {StepConfinement::await(*started).notEnded, {}};
  }
  const BuildLock lock = BuildLock::take(1);
  if (end == End::Mark) step.environment.merge(lock.mark().stepEnvironment());
  const TemporaryDirectory said;
  const fs::path names = said.path() / "names";
  const auto build = [&] {
    int status = 1;
    try {
      ::setsid();
      if (end != End::Mark) adoptOrphans();
      awaitChild(spawn(step));
      if (end != End::Mark) {
        writeFile(names,
                  text::join(endDescendants(end == End::Build ? MadeToEnd::Awaited : MadeToEnd::PassedOver), "\n"));
      }
      status = 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    return status;
  };
  if (end != End::Mark) {
    const pid_t builder = ::fork();
    if (builder == 0) ::_exit(build());
    if (waitFor(builder) != 0) return {{"the build failed"}, {}};
    const std::string named = readFileIfThere(names).value_or("");
    return {named.empty() ? std::vector<std::string>() : text::split(named, '\n'), {}};
  }
  // What the build leaves goes to a reaper of the test's, which reaps it as init would once the build has ended: the
  // test's process, the first of its namespace, reaps nothing meanwhile, and the zombies of a chain that forks the next
  // and ends would pile up below it, as many as the machine has ids.
  std::array<int, 2> told{};
  if (::pipe2(told.data(), O_CLOEXEC) != 0) return {{"no pipe"}, {}};
  FileDescriptor hearing(told[0]), telling(told[1]);
  const pid_t reaper = ::fork();
  if (reaper == 0) {
    adoptOrphans();
    const pid_t builder = ::fork();
    if (builder == 0) ::_exit(build());
    for (int status = 0;;) {
      const pid_t ended = ::waitpid(-1, &status, __WALL);
      if (ended == builder) telling.write(std::string(1, static_cast<char>(shellStatus(status))));
      if (ended < 0 && errno == ECHILD) ::_exit(0);
    }
  }
  // So that the read ends with the reaper, whatever it told.
  telling.close();
  std::array<char, 1> status{};
  const bool built = hearing.read(status.data(), status.size()) == 1 && status[0] == 0;
  Ended ended;
  try {
    if (built) lock.mark().endLeftovers();
  } catch (const std::exception& error) {
    ended.notEnded.push_back(error.what());
  }
  if (!built) ended.notEnded.push_back("the build failed");
  ::kill(reaper, SIGKILL);
  waitFor(reaper);
  return ended;
}

/// The processes whose command line holds the text, as /proc shows them.
std::vector<pid_t> withArgument(std::string_view text) {
  std::vector<pid_t> found;
  for (const pid_t pid : idsIn("/proc")) {
    const auto command = readOfProcess(text::cat("/proc/", pid, "/cmdline"));
    if (command && command->find(text) != std::string::npos) found.push_back(pid);
  }
  return found;
}

/// Whether a link of the chain lives: each holds a shared lock on the file, which it takes over from the one before, so
/// that the lock is free only once the last has ended, where a look through /proc misses a link that lives for less
/// than the look.
bool chainRuns(const fs::path& lock) {
  const auto file = FileDescriptor::open(lock, O_RDONLY | O_CLOEXEC);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return false;
  if (errno != EWOULDBLOCK) throwSystemError("cannot try the chain's lock");
  return true;
}

class BuildEnds : public testing::Test {
 protected:
  BuildEnds() { fs::create_directories(jobFolder(1).parent_path()); }

  TemporaryDirectory root;
  ScopedVariable rootVariable{"QMROOT", root.path()};
};

// What a trap starts to clean up, in whatever group or session, started after the end's moment: no end asks it, and
// each gives it the grace to write its line 0.3 s later.
TEST_F(BuildEnds, EveryEndLeavesWhatATrapStartsToCleanUpToTheGrace) {
  if (!aloneInNamespaces("Ending what carries a build's mark", {.orHere = true})) return;
  const fs::path clean = root.path() / "clean.sh", cleaned = root.path() / "cleaned", set = root.path() / "set";
  writeFile(clean, "sleep 0.3; echo >>\"$1\"\n");
  const std::map<std::string, std::string> environment = {{"CLEAN", clean}, {"CLEANED", cleaned}};
  const struct {
    std::string_view how;
    std::string_view start;
  } cleanUps[] = {
      {"( ... ) &", R"((sh "$CLEAN" "$CLEANED") &)"},
      {"nohup ... &", R"(nohup sh "$CLEAN" "$CLEANED" >/dev/null 2>&1 &)"},
      {"a double fork", R"(( (sh "$CLEAN" "$CLEANED") & ))"},
      {"setsid ... &", R"(setsid sh "$CLEAN" "$CLEANED" &)"},
      {"setsid -f ...", R"(setsid -f sh "$CLEAN" "$CLEANED")"},
  };
  constexpr int kRuns = 3;
  for (const End end : kEnds) {
    for (const auto& [how, start] : cleanUps) {
      for (int run = 0; run < kRuns; ++run) {
        fs::remove(cleaned);
        fs::remove(set);
        const std::string leftover =
            text::cat("trap '", start, "\nexit 0' TERM; echo >>", shellWord(set), "; while :; do sleep 0.01; done");
        const Ended ended = endAfterStep(end,
                                         text::cat("sh -c ", shellWord(leftover), " 2>/dev/null & until [ -s ",
                                                   shellWord(set), " ]; do sleep 0.01; done"),
                                         environment);
        if (!ended.unavailable.empty()) {
          std::fprintf(stderr, "skipped %s: %s\n", std::string(nameOf(end)).c_str(), ended.unavailable.c_str());
          break;
        }
        EXPECT_THAT(ended.notEnded, testing::IsEmpty()) << nameOf(end) << ", " << how;
        EXPECT_EQ(readFileIfThere(cleaned).value_or(""), "\n") << nameOf(end) << ", " << how << ", run " << run + 1;
      }
    }
  }
}

// A chain that takes no ask to end, each of it forking the next and ending, faster than a look goes through /proc, in a
// process group of its own, in the step's, or each link in a session of its own: by every end, nothing of it runs a
// second past the deadline, and no end says that it ended all while any of it runs, as a build would then write that
// nothing is left.
TEST_F(BuildEnds, EveryEndEndsAChainThatForksTheNextAndEndsByTheDeadline) {
  if (!aloneInNamespaces("Ending what carries a build's mark", {.orHere = true})) return;
  const fs::path ready = root.path() / "ready", lock = root.path() / "lock";
  writeFile(lock, "");
  // Told apart by its last argument, the lock.
  const std::string chain = R"($SIG{TERM} = "IGNORE"; setpgrp(0, 0) if $ARGV[1] eq "group";
open(my $l, "<", $ARGV[3]); flock($l, 1); open(my $f, ">", $ARGV[2]); close $f;
while (1) { select(undef, undef, undef, $ARGV[0]); my $p = fork; exit if $p; setsid() if $ARGV[1] eq "session" })";
  for (const End end : kEnds) {
    for (const std::string_view every : {"0.01", "0.001", "0.0001"}) {
      for (const std::string_view in : {"group", "step", "session"}) {
        const std::string as = text::cat(nameOf(end), ", every ", every, " s, in ",
                                         in == "group"  ? "a group of its own"
                                         : in == "step" ? "the step's group"
                                                        : "a session of its own each");
        fs::remove(ready);
        const std::string script =
            text::cat("perl -MPOSIX -e ", shellWord(chain), ' ', every, ' ', in, ' ', shellWord(ready.native()), ' ',
                      shellWord(lock.native()), " & until [ -e ", shellWord(ready.native()), " ]; do sleep 0.01; done");
        auto ending = std::async(std::launch::async, [&] { return endAfterStep(end, script, {}); });
        // An end that cannot be had here says so before the step starts.
        ASSERT_TRUE(eventually([&] { return fs::exists(ready) || ending.wait_for(0s) == std::future_status::ready; }))
            << as;
        const auto begun = Clock::now();
        bool ranOnPastTheDeadline = false;
        while (ending.wait_for(10ms) != std::future_status::ready) {
          if (Clock::now() >= begun + kLeftoverGrace + 1s && chainRuns(lock)) ranOnPastTheDeadline = true;
        }
        const Ended ended = ending.get();
        if (!ended.unavailable.empty()) {
          std::fprintf(stderr, "skipped %s: %s\n", std::string(nameOf(end)).c_str(), ended.unavailable.c_str());
          break;
        }
        // What the end killed holds the lock until the kernel has ended it; one that nobody made to end holds it for
        // good, as the chain forks on.
        const bool ranOnWhenAllEnded =
            ended.notEnded.empty() && !eventually([&] { return !chainRuns(lock); }, kKilledWithin);
        std::this_thread::sleep_until(std::max(Clock::now(), begun + kLeftoverGrace + 1s));
        ranOnPastTheDeadline = ranOnPastTheDeadline || chainRuns(lock);
        EXPECT_FALSE(ranOnPastTheDeadline) << as << ": " << testing::PrintToString(ended.notEnded);
        EXPECT_FALSE(ranOnWhenAllEnded) << as;
        // Whatever the end left is the test's to end.
        eventually([&] {
          for (const pid_t pid : withArgument(lock.native())) ::kill(pid, SIGKILL);
          return !chainRuns(lock);
        });
      }
    }
  }
}

}  // namespace
