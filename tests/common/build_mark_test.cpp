#include "common/build_mark.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/build_lock.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "support/process_state.h"
#include "support/programs.h"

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
  const auto before = Clock::now();
  const auto sent = ::syscall(SYS_pidfd_send_signal, pidfd, number, info, flags);
  sentSignals.push_back({processOf(pidfd), number, before, Clock::now()});
  return static_cast<int>(sent);
}

namespace {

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

  TemporaryDirectory root;
  ScopedVariable rootVariable{"QMROOT", root.path()};
};

TEST_F(Marks, EndWhatTheFolderBuildsLeftWhoeverItsParentIsAndNothingOfAnotherFolder) {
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
  // Its path begins with that of job 1.
  ChildProcess otherJob(step(BuildLock::take(10), "exec sleep 60"));
  fs::create_directories(lock.mark().temporaryFolder() / "files");

  EXPECT_NO_THROW(lock.mark().endLeftovers());
  EXPECT_EQ(child.wait(), 128 + SIGTERM);
  EXPECT_EQ(ofAnEarlierBuild.wait(), 128 + SIGTERM);
  EXPECT_TRUE(hasEnded(orphan));
  EXPECT_FALSE(fs::exists(lock.mark().temporaryFolder()));
  EXPECT_TRUE(sameName.running());
  EXPECT_TRUE(otherJob.running());
}

TEST_F(Marks, LookAgainAtAProcessWhoseEnvironmentReadsEmptyTillItCanBeTold) {
  const BuildLock lock = BuildLock::take(1);
  ChildProcess leftover(step(lock, "exec sleep 60"));
  const std::string environment = text::cat("/proc/", leftover.pid(), "/environ");
  ASSERT_TRUE(eventually([&] { return readFile(environment).find("QMBUILD=") != std::string::npos; }));
  // Started with none at all, which it keeps.
  ChildProcess withoutEnvironment({.arguments = {"env", "-i", "sleep", "60"}});
  {
    // It reads empty twice, as it does while a process is inside an exec.
    const InjectedFaults injected({"-e", "trace=read", "-e", "inject=read:retval=0:when=1..2", "-P", environment});
    EXPECT_NO_THROW(lock.mark().endLeftovers());
  }
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
  EXPECT_TRUE(withoutEnvironment.running());
}

TEST_F(Marks, EndWhatALeftoverStartsWhileItIsLookedForAndThenEnds) {
  const BuildLock lock = BuildLock::take(1);
  const fs::path started = jobFolder(1).parent_path() / "started";
  ChildProcess parent(step(lock, text::cat("kill -STOP $$; sleep 60 & echo $! >", started.native())));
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
    }
    held.reset();
  });
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  meanwhile.join();
  EXPECT_EQ(parent.wait(), 0);
  EXPECT_TRUE(hasEnded(std::stoi(readFile(started))));
}

TEST_F(Marks, AskWhatTheBuildLeftToEndAndMakeItIfItDoesNotWithinTheGrace) {
  const BuildLock lock = BuildLock::take(1);
  // The shell's child, a sleep, has the mark too, and ends first: the shell then runs its trap. A shell says when it
  // has set its trap, and a signal that came sooner would be taken as the default.
  const fs::path set = jobFolder(1).parent_path() / "set";
  const auto loop = [&](std::string_view first) {
    return text::cat(first, "; echo >>", set.native(), "; while :; do sleep 0.01; done");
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

TEST_F(Marks, NameWhatCannotBeOpenedOrToldAsWhatDoesNotEndAndEndItOnceItCanBe) {
  const BuildLock lock = BuildLock::take(1);
  ChildProcess leftover(step(lock, "exec sleep 60"));
  const std::string environment = text::cat("/proc/", leftover.pid(), "/environ");
  ASSERT_TRUE(eventually([&] { return readFile(environment).find("QMBUILD=") != std::string::npos; }));
  const struct {
    std::vector<std::string> faults;
    std::string why;
  } cases[] = {
      // No descriptor is to spare for the process, or for reading its environment.
      {{"-e", "trace=pidfd_open", "-e", "inject=pidfd_open:error=EMFILE"},
       ", which cannot be looked at: Too many open files"},
      {{"-e", "trace=openat", "-e", "inject=openat:error=EMFILE", "-P", environment},
       ", which cannot be looked at: Too many open files"},
      // It reads empty for as long as the patience lasts.
      {{"-e", "trace=read", "-e", "inject=read:retval=0", "-P", environment}, ", whose environment cannot be read yet"},
  };
  for (const auto& [faults, why] : cases) {
    const InjectedFaults injected(faults);
    EXPECT_THAT([&] { lock.mark().endLeftovers(); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::AllOf(testing::HasSubstr("which does not end: process "),
                                   testing::HasSubstr(text::cat("process ", leftover.pid(), " (sleep)", why)))))
        << faults[1];
  }
  EXPECT_TRUE(leftover.running()) << "it is never signalled by its id alone";
  EXPECT_NO_THROW(lock.mark().endLeftovers());
  EXPECT_EQ(leftover.wait(), 128 + SIGTERM);
}

}  // namespace
