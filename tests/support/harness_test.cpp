#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

namespace fs = std::filesystem;

/// What lies in the folder, once it has been left for a moment to what removes it there.
std::string leftIn(const TemporaryDirectory& folder) {
  eventually([&] { return fs::is_empty(folder.path()); }, std::chrono::seconds(10));
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) left += entry.path().native() + ' ';
  return left;
}

/// Whether both end well before the test would give up its wait for a look; kills what is left.
bool bothEnd(pid_t test, pid_t child) {
  const bool ended = eventually([&] { return hasEnded(test) && hasEnded(child); }, std::chrono::seconds(10));
  if (!ended) {
    for (const pid_t left : {test, child}) ::kill(left, SIGKILL);
  }
  return ended;
}

// The run is started as a shell with job control starts a job in the background: the shell that starts it is a job of
// its own, whose parent is in another group of the session, and it ends while the run goes on, as a shell ends whose
// command put the run in the background. The run's runner ignores SIGHUP, as under nohup, and waits for the test.
TEST(Harness, WhatATestHoldsStoppedOutlivesTheShellThatStartedTheRun) {
  const TemporaryDirectory meeting;
  const auto file = [&](const char* name) { return meeting.path() / name; };
  constexpr char kRun[] =
      R"(trap '' HUP; "$0" >"$QM_HARNESS_MEETING/said" 2>&1; echo $? >"$QM_HARNESS_MEETING/status")";
  constexpr char kStarter[] = R"(sh -c "$1" "$0" & until [ -e "$QM_HARNESS_MEETING/held" ]; do sleep 0.01; done)";
  ChildProcess session(
      {.arguments = {"bash", "-c", R"(set -m; bash -c "$1" "$0" "$2" & wait; : >"$QM_HARNESS_MEETING/look")",
                     buildPath("tests/support/held-child").native(), kStarter, kRun},
       .environment = {{"QM_HARNESS_MEETING", meeting.path()}, {"QM_TEST_IN_ITS_GROUP", ""}},
       .newSession = true});
  EXPECT_EQ(session.wait(), 0);
  ASSERT_TRUE(eventually([&] { return !readFileIfThere(file("status")).value_or("").empty(); }))
      << readFileIfThere(file("said")).value_or("");
  EXPECT_EQ(readFile(file("status")), "0\n") << readFile(file("said"));
}

// The run is in the foreground of a terminal, in a session of its own, and is interrupted: the terminal interrupts the
// run's group, which the test has left, and the run ends at once. The test ends with it, and so does its child: one
// that it waits for, and one that it holds stopped in a session of its own, as a test holds a program that it traces,
// which the interrupt that the test sends its own group does not reach. A test that a test runs again, as under sudo
// or in namespaces of its own, loses its parent to a kill that it is not sent itself, as a run's timeout kills what it
// may of the test's tree but not what runs as root: it ends with its parent, and so does what it holds. A test that is
// killed itself, as timeout(1) and kill(1) kill it, ends with what it holds too.
TEST(Harness, AnInterruptedRunEndsItsTestsAndWhatTheyHold) {
  enum class End { Interrupted, ParentKilled, Terminated };
  const struct {
    const char* held;
    const char* startedByATest;
    End end;
  } cases[] = {{"QM_HARNESS_RUNNING", "", End::Interrupted},
               {"QM_HARNESS_SESSION", "", End::Interrupted},
               {"QM_HARNESS_SESSION", "1", End::ParentKilled},
               {"QM_HARNESS_SESSION", "", End::Terminated}};
  for (const auto& [held, startedByATest, end] : cases) {
    SCOPED_TRACE(text::cat(held, *startedByATest ? ", started by a test" : "",
                           end == End::ParentKilled ? ", its parent killed"
                           : end == End::Terminated ? ", itself killed"
                                                    : ", interrupted"));
    const TemporaryDirectory meeting;
    ChildProcess run(
        {.arguments = {"sh", "-c", R"("$0" & wait)", buildPath("tests/support/held-child").native()},
         .environment = {{"QM_HARNESS_MEETING", meeting.path()}, {"QM_TEST_IN_ITS_GROUP", startedByATest}, {held, "1"}},
         .newSession = true});
    std::optional<std::string> said;
    ASSERT_TRUE(eventually([&] { return (said = readFileIfThere(meeting.path() / "held")) && said->ends_with("\n"); }));
    pid_t test = 0, child = 0;
    std::istringstream(*said) >> test >> child;
    if (end == End::ParentKilled) {
      ::kill(run.pid(), SIGKILL);
      EXPECT_EQ(run.wait(), 128 + SIGKILL);
    } else if (end == End::Terminated) {
      ::kill(test, SIGTERM);
      run.wait();
    } else {
      ASSERT_NE(::getpgid(test), run.pid());
      ::kill(-run.pid(), SIGINT);
      EXPECT_EQ(run.wait(), 128 + SIGINT);
    }
    EXPECT_TRUE(bothEnd(test, child)) << "the run left its test or its child";
  }
}

// An interrupted test ends without its destructors, and its temporary folders go with the folder of its own that they
// lie in. Run again as root under sudo, it leaves nothing of root's in its user's temporary folder, where that user
// could not remove it.
TEST(Harness, AnInterruptedTestLeavesNothingInTheTemporaryFolder) {
  const std::string heldChild = buildPath("tests/support/held-child");
  std::vector<std::vector<std::string>> tests = {{heldChild}};
  if (sudoWouldGiveRoot()) tests.push_back({buildPath("tests/support/own-group"), "--as-root", heldChild});
  for (const auto& test : tests) {
    SCOPED_TRACE(text::join(test, " "));
    const TemporaryDirectory meeting, temporary;
    std::vector<std::string> run = {"sh", "-c", R"("$@" & wait)", "sh"};
    run.insert(run.end(), test.begin(), test.end());
    ChildProcess started({.arguments = run,
                          .environment = {{"QM_HARNESS_MEETING", meeting.path()},
                                          {"QM_TEST_IN_ITS_GROUP", ""},
                                          {"QM_HARNESS_RUNNING", "1"},
                                          {"TMPDIR", temporary.path()}},
                          .newSession = true});
    ASSERT_TRUE(eventually([&] { return readFileIfThere(meeting / "held").value_or("").ends_with("\n"); }));
    ASSERT_FALSE(fs::is_empty(temporary.path())) << "the test made no temporary folder";
    ::kill(-started.pid(), SIGINT);
    EXPECT_EQ(started.wait(), 128 + SIGINT);
    EXPECT_EQ(leftIn(temporary), "") << "the interrupted test left it";
  }
}

// An interrupt that reaches a test as it starts, once it has made its temporary folder and before it takes an interrupt
// as its own, ends it without leaving the folder: as a run starts it, and as a test starts it again.
TEST(Harness, ATestInterruptedAsItStartsLeavesNothingInTheTemporaryFolder) {
  for (const char* startedByATest : {"", "1"}) {
    SCOPED_TRACE(*startedByATest ? "started by a test" : "started by a run");
    const TemporaryDirectory temporary;
    // The interrupt comes as the folder, just made, is given its mode.
    ChildProcess started(
        {.arguments = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=chmod,fchmodat", "-e",
                       "inject=chmod,fchmodat:signal=SIGINT:when=1", buildPath("tests/support/own-group"), "true"},
         .environment = {{"QM_TEST_IN_ITS_GROUP", startedByATest}, {"TMPDIR", temporary.path()}},
         .newSession = true});
    EXPECT_EQ(started.wait(), 128 + SIGINT);
    EXPECT_EQ(leftIn(temporary), "") << "the interrupted test left it";
  }
}

// A kill that comes while an interrupted test removes its temporary folder waits for the removal, and the test ends as
// the interrupt said, once. The removal is held at its first step until the kill has come.
TEST(Harness, AKillDuringTheRemovalLeavesTheInterruptsOutcome) {
  const TemporaryDirectory temporary;
  ChildProcess tracer(
      {.arguments = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat", "-e",
                     "inject=unlinkat:signal=SIGSTOP:when=1", buildPath("tests/support/own-group"), "sleep", "60"},
       .environment = {{"QM_TEST_IN_ITS_GROUP", ""}, {"TMPDIR", temporary.path()}},
       .newSession = true});
  std::optional<pid_t> test;
  ASSERT_TRUE(eventually([&] { return (test = traceeOf(tracer.pid())) && !fs::is_empty(temporary.path()); }));
  const auto removers = [&] {
    std::vector<pid_t> found;
    std::istringstream children(readFileIfThere(text::cat("/proc/", *test, "/task/", *test, "/children")).value_or(""));
    for (pid_t child = 0; children >> child;) {
      std::error_code gone;
      if (fs::read_symlink(text::cat("/proc/", child, "/exe"), gone).filename() == "rm") found.push_back(child);
    }
    return found;
  };
  ::kill(*test, SIGINT);
  std::vector<pid_t> held;
  ASSERT_TRUE(eventually(
      [&] { return (held = removers()).size() == 1 && stateOf(held.front()).value_or(ProcessState{}).state == "t"; }));
  ::kill(*test, SIGTERM);
  EXPECT_TRUE(eventually([&] { return isPending(*test, SIGTERM) || removers().size() > 1; }));
  // Until it has stopped for good, rather than at the moment that the tracer hands it the stop, a continue is lost.
  EXPECT_TRUE(eventually([&] {
    for (const pid_t remover : removers()) ::kill(remover, SIGCONT);
    return hasEnded(*test);
  }));
  EXPECT_EQ(tracer.wait(), 128 + SIGINT);
  EXPECT_EQ(leftIn(temporary), "");
}

// A removal that SIGKILL cannot end, held inside the exec of a remover whose file system does not answer, holds up an
// interrupted test no longer than the removal's bound, and the test ends as the interrupt said.
TEST(Harness, ARemovalThatCannotBeEndedHoldsUpAnInterruptedTestOnlyForItsBound) {
  constexpr std::string_view kWhat = "Holding a removal inside its exec";
  if (!requireRoot(kWhat) || !requireFuse(kWhat)) return;
  // Its mount over rm must show nowhere else, which only a / that is a mount can promise, as it is not in a chroot.
  const Captured apart = capture({{"unshare", "--mount", "--propagation", "private", "true"}});
  if (apart.status != 0) GTEST_SKIP() << "no mount of the test's own can be kept apart here: " << apart.errors;
  const TemporaryDirectory folder;
  // The remover is held once the server says so. Well past the bound, the test has ended, or is ended.
  constexpr char kScript[] = R"sh(set -eu
    mkdir "$3/held" "$3/tmp"
    "$1" "$3/held" /bin/rm >"$3/said" & server=$!
    test=
    trap 'kill -USR1 $server || :; [ -z "$test" ] || kill -KILL $test || :; kill $server || :' EXIT
    until grep -qx ready "$3/said"; do sleep 0.01; done
    mount --bind "$3/held/program" /bin/rm
    TMPDIR=$3/tmp "$2" sleep 60 & test=$!
    until [ -n "$(ls "$3/tmp")" ]; do sleep 0.01; done
    kill -INT $test
    until grep -qx held "$3/said"; do sleep 0.01; done
    state() { cut -d' ' -f3 /proc/$test/stat 2>/dev/null || echo Z; }
    tries=0
    until [ "$(state)" = Z ] || [ $tries = 1200 ]; do sleep 0.01; tries=$((tries + 1)); done
    ended=$(state)
    kill -USR1 $server
    status=0; wait $test || status=$?
    echo "$ended $status")sh";
  const Captured result =
      capture({.arguments = {"unshare", "--mount", "--propagation", "private", "sh", "-c", kScript, "sh",
                             buildPath("tests/support/held-exec"), buildPath("tests/support/own-group"), folder.path()},
               .environment = {{"QM_TEST_IN_ITS_GROUP", ""}},
               .newSession = true});
  EXPECT_EQ(result.output, text::cat("Z ", 128 + SIGINT, "\n")) << result.errors;
}

// A test whose temporary folder cannot be made says where it tried, and fails.
TEST(Harness, ATestWhoseTemporaryFolderCannotBeMadeSaysWhere) {
  const TemporaryDirectory temporary;
  writeFile(temporary / "file", "");
  for (const std::string& where : {(temporary / "missing").native(), (temporary / "file").native(), std::string()}) {
    SCOPED_TRACE(where);
    const Captured result = capture({.arguments = {buildPath("tests/support/own-group"), "true"},
                                     .environment = {{"QM_TEST_IN_ITS_GROUP", ""}, {"TMPDIR", where}}});
    EXPECT_NE(result.status, 0);
    EXPECT_THAT(result.errors, testing::HasSubstr(text::cat("TMPDIR \"", where, "\"")));
  }
}

/// A terminal, made by script(1), whose shell runs the held-child test, and a keyboard to type at it.
class Terminal {
 public:
  /// Nothing where no terminal can be made.
  static std::optional<Terminal> make() {
    if (capture({{"script", "-qfec", "true", "/dev/null"}}).status != 0) return std::nullopt;
    return std::optional<Terminal>(std::in_place);
  }

  /// Starts the shell, which finds the test as $QM_HARNESS_TEST, with the variables that tell the test what to hold.
  void start(const char* shell, const std::map<std::string, std::string>& held) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor keys(ends[0]);
    keyboard_ = FileDescriptor(ends[1]);
    const auto nowhere = FileDescriptor::open("/dev/null", O_WRONLY);
    Command command{.arguments = {"script", "-qfec", shell, "/dev/null"},
                    .environment = {{"QM_HARNESS_MEETING", meeting_.path()},
                                    {"QM_TEST_IN_ITS_GROUP", ""},
                                    {"QM_HARNESS_TEST", buildPath("tests/support/held-child")},
                                    {"SHELL", "/bin/bash"},
                                    // An interactive shell keeps its history here rather than in the home.
                                    {"HISTFILE", meeting_ / "history"}},
                    .input = keys.get(),
                    .output = nowhere.get(),
                    .newSession = true};
    command.environment.insert(held.begin(), held.end());
    script_.emplace(command);
  }

  /// Waits for the test to hold its child, and gives the test's id and the child's.
  std::optional<std::pair<pid_t, pid_t>> held() const {
    std::optional<std::string> said;
    if (!eventually([&] { return (said = readFileIfThere(meeting_ / "held")) && said->ends_with("\n"); })) return {};
    pid_t test = 0, child = 0;
    std::istringstream(*said) >> test >> child;
    return std::pair{test, child};
  }

  void type(std::string_view keys) { keyboard_.write(keys); }
  /// Closes the terminal, as a window is closed: its shell is hung up.
  void hangUp() {
    ::kill(script_->pid(), SIGKILL);
    script_->wait();
  }
  /// Ends the keyboard, and with it script(1), once its shell has ended.
  void close() {
    keyboard_ = FileDescriptor();
    script_->wait();
  }
  const TemporaryDirectory& meeting() const { return meeting_; }

 private:
  TemporaryDirectory meeting_;
  FileDescriptor keyboard_;
  std::optional<ChildProcess> script_;
};

// A test that a script runs in the foreground of a terminal is interrupted from the terminal with the script, whose
// shell takes the interrupt only once the test has ended: in a job of a shell with job control, and where the script's
// shell leads the session. What the test holds ends with it: a child in the test's group, and one in a session of its
// own, which the terminal's interrupt does not reach.
TEST(Harness, AnInterruptAtTheTerminalEndsATestThatAScriptRunsAndWhatItHolds) {
  for (const char* shell : {R"(set -m; bash -c '"$QM_HARNESS_TEST"; echo $?'; :)", R"("$QM_HARNESS_TEST"; echo $?)"}) {
    for (const bool inASession : {false, true}) {
      SCOPED_TRACE(text::cat(shell, inASession ? ", held in a session" : ", held in the test's group"));
      auto terminal = Terminal::make();
      if (!terminal) GTEST_SKIP() << "no terminal can be made here";
      std::map<std::string, std::string> held = {{"QM_HARNESS_RUNNING", "1"}};
      if (inASession) held.emplace("QM_HARNESS_SESSION", "1");
      terminal->start(shell, held);
      const auto ids = terminal->held();
      ASSERT_TRUE(ids);
      terminal->type("\x03");
      const bool ended = bothEnd(ids->first, ids->second);
      terminal->close();
      EXPECT_TRUE(ended) << "an interrupt at the terminal did not reach a test that a script runs, or what it holds";
    }
  }
}

// At an interactive shell, the run is stopped from the terminal while its test holds a child stopped, put in the
// background with `bg`, and the shell then ends: the run goes on, and the child stays stopped until the test lets go
// of it.
TEST(Harness, WhatATestHoldsStoppedStaysSoWhenItsRunIsStoppedAndPutInTheBackground) {
  auto terminal = Terminal::make();
  if (!terminal) GTEST_SKIP() << "no terminal can be made here";
  const auto file = [&](const char* name) { return terminal->meeting() / name; };
  terminal->start("bash --norc --noprofile -i", {});
  terminal->type(R"(( "$QM_HARNESS_TEST" >"$QM_HARNESS_MEETING/said" 2>&1; echo $? >"$QM_HARNESS_MEETING/status" ))"
                 "\n");
  const auto held = terminal->held();
  ASSERT_TRUE(held);
  const auto test = stateOf(held->first);
  ASSERT_TRUE(test);
  // The leader of the job that the terminal stops: the shell that runs the test.
  const pid_t job = ::getpgid(test->parent);
  terminal->type("\x1a");
  EXPECT_TRUE(eventually([&] { return isStopped(job); }, std::chrono::seconds(10)));
  terminal->type("bg\n");
  EXPECT_TRUE(eventually([&] { return !isStopped(job); }, std::chrono::seconds(10)));
  terminal->type("exit\n");
  terminal->close();
  writeFile(file("look"), "");
  ASSERT_TRUE(eventually([&] { return readFileIfThere(file("status")).value_or("").ends_with("\n"); }))
      << readFileIfThere(file("said")).value_or("");
  EXPECT_EQ(readFile(file("status")), "0\n") << readFile(file("said"));
}

// At an interactive shell, the run ignores what the terminal sends its job, as under nohup: the terminal is closed
// (its shell is hung up and ends), or the keyboard interrupts and then stops the job, which is resumed with `fg`. The
// test goes on, and so does what it holds stopped.
TEST(Harness, WhatTheRunIgnoresAtTheTerminalLeavesItsTestBe) {
  for (const bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "ignoring a hangup" : "ignoring an interrupt");
    auto terminal = Terminal::make();
    if (!terminal) GTEST_SKIP() << "no terminal can be made here";
    const auto file = [&](const char* name) { return terminal->meeting() / name; };
    terminal->start("bash --norc --noprofile -i", {});
    terminal->type(text::cat("( trap '' ", hangUp ? "HUP" : "INT QUIT",
                             R"(; "$QM_HARNESS_TEST" >"$QM_HARNESS_MEETING/said" 2>&1; )",
                             R"(echo $? >"$QM_HARNESS_MEETING/status" ))", "\n"));
    const auto held = terminal->held();
    ASSERT_TRUE(held);
    const auto test = stateOf(held->first);
    ASSERT_TRUE(test);
    // Once the shell has ended, or the job has stopped, what the terminal sent before has been taken, and a test that
    // was told of it has been interrupted already.
    if (hangUp) {
      terminal->hangUp();
      ASSERT_TRUE(eventually([&] { return hasEnded(test->session); }, std::chrono::seconds(10)));
    } else {
      terminal->type("\x03\x1c\x1a");
      ASSERT_TRUE(eventually([&] { return isStopped(test->parent); }, std::chrono::seconds(10)));
    }
    writeFile(file("look"), "");
    if (!hangUp) terminal->type("fg\n");
    ASSERT_TRUE(eventually([&] { return readFileIfThere(file("status")).value_or("").ends_with("\n"); }))
        << readFileIfThere(file("said")).value_or("");
    EXPECT_EQ(readFile(file("status")), "0\n") << readFile(file("said"));
    if (!hangUp) {
      terminal->type("exit\n");
      terminal->close();
    }
  }
}

// A test that leads its group is started by its stand-in, which is killed at once, as a run's timeout kills it, before
// the test has taken the stand-in's end as its own: the test ends all the same, in whoever adopted it. This process
// adopts it, and so knows what the test's first look at its parent finds once it is held there. The tracer stops it at
// every call, so that only the tracer's word tells the stop that holds it there from one at an earlier call: taken for
// it on a busy machine, that let the stand-in go before the test had taken its end, and continued the test before the
// stop that then held it for good.
TEST(Harness, ATestEndsWithAStandInThatIsKilledAsItStarts) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct Adopting {
    ~Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } adopting;
  const TemporaryDirectory meeting;
  const auto nowhere = FileDescriptor::open("/dev/null", O_WRONLY);
  const fs::path trace = meeting.path() / "trace";
  ChildProcess tracer({.arguments = {"strace", "-f", "-qq", "-o", trace.native(), "-e", "trace=getppid", "-e",
                                     text::cat("inject=getppid:retval=", ::getpid(), ":signal=SIGSTOP:when=1"),
                                     "setsid", buildPath("tests/support/held-child")},
                       .environment = {{"QM_HARNESS_MEETING", meeting.path()},
                                       {"QM_TEST_IN_ITS_GROUP", ""},
                                       {"QM_HARNESS_RUNNING", "1"}},
                       .output = nowhere.get()});
  const auto childOf = [](pid_t parent) {
    return text::toNumber<pid_t>(
        text::trim(readFileIfThere(text::cat("/proc/", parent, "/task/", parent, "/children")).value_or("")));
  };
  // As strace says it, "PID --- stopped by SIGSTOP ---".
  const auto stoppedAtItsLook = [&](pid_t process) {
    for (const std::string& line : text::split(readFileIfThere(trace).value_or(""), '\n')) {
      if (line.ends_with("--- stopped by SIGSTOP ---") && text::words(line).front() == std::to_string(process)) {
        return true;
      }
    }
    return false;
  };
  std::optional<pid_t> standIn, test;
  const bool held = eventually([&] {
    const auto state = (standIn = traceeOf(tracer.pid())) && (test = childOf(*standIn)) ? stateOf(*test) : std::nullopt;
    return state && state->state == "t" && stoppedAtItsLook(*test);
  });
  if (standIn) ::kill(*standIn, SIGKILL);
  if (!held) {
    if (test) {
      ::kill(*test, SIGKILL);
      ::waitpid(*test, nullptr, 0);
    }
    tracer.wait();
    FAIL() << "the test was not held at its first look at its parent";
  }
  EXPECT_TRUE(eventually([&] { return stateOf(*test).value_or(ProcessState{}).parent == ::getpid(); }));
  ::kill(*test, SIGCONT);
  const bool ended =
      eventually([&] { return hasEnded(*test) || fs::exists(meeting.path() / "held"); }) && hasEnded(*test);
  EXPECT_TRUE(ended) << "the test went on without its stand-in";
  ::kill(*test, SIGKILL);
  ::waitpid(*test, nullptr, 0);
  // What it held, had it gone on, is this process's now too.
  if (const auto held = readFileIfThere(meeting.path() / "held")) {
    pid_t child = 0;
    std::istringstream(*held) >> child >> child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  tracer.wait();
}

// A tracer's child is what it traces only once it runs the traced program: before then it runs the tracer's own code,
// as strace's first children do, which try the kernel and may sleep in any call meanwhile.
TEST(Harness, ATracersChildIsItsTraceeOnceItRunsItsProgram) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  FileDescriptor line(ends[0]), writer(ends[1]);
  ChildProcess tracer({.arguments = {"sh", "-c", "(read word && exec sleep 30); :"}, .input = line.get()});
  line = FileDescriptor();
  std::optional<pid_t> child;
  ASSERT_TRUE(eventually([&] {
    child = text::toNumber<pid_t>(
        text::trim(readFile(text::cat("/proc/", tracer.pid(), "/task/", tracer.pid(), "/children"))));
    return child && !threadsWaitingIn(*child, SYS_read).empty();
  }));
  EXPECT_EQ(traceeOf(tracer.pid()), std::nullopt);
  writer.write("go\n");
  EXPECT_TRUE(eventually([&] { return traceeOf(tracer.pid()) == child; }));
  ::kill(*child, SIGKILL);
  tracer.wait();
}

// strace holds a process only once it has interrupted it too, a moment after it has seized it, which /proc shows as the
// process being traced: meanwhile what the process does passes untraced. Held there by another strace, it does not let
// the faults that it injects be taken as in place, and gives up once it ends.
TEST(Harness, InjectedFaultsAreInPlaceOnlyOnceStraceHoldsTheProcess) {
  TemporaryDirectory folder;
  const fs::path outer = folder / "outer", held = folder / "held";
  // A strace first on PATH that runs the real one under another, which stops it at each of its calls of ptrace.
  const std::string path = std::getenv("PATH");
  writeFile(folder / "strace",
            text::cat("#!/bin/sh\necho $$ > '", outer.native(), "'\nPATH=${PATH#*:} exec strace -o '", held.native(),
                      "' -e trace=ptrace -e inject=ptrace:signal=SIGSTOP:when=1+ strace \"$@\"\n"));
  fs::permissions(folder / "strace", fs::perms::owner_all);
  const pid_t tracee = ::fork();
  if (tracee == 0) {
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    for (;;) ::pause();
  }
  ::setenv("PATH", text::cat(folder.path().native(), ':', path).c_str(), 1);
  std::atomic<bool> constructed = false;
  std::thread constructing([&] {
    try {
      const InjectedFaults faults({"-e", "trace=getppid"}, tracee);
      constructed = true;
    } catch (const std::runtime_error&) {
    }
  });
  // The real strace goes from one call of ptrace to the next until it has seized the process.
  const auto stops = [&] {
    const std::string said = readFileIfThere(held).value_or("");
    std::size_t count = 0;
    for (std::size_t at = 0; (at = said.find("--- stopped by SIGSTOP ---", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  const std::string seized = text::cat("ptrace(PTRACE_SEIZE, ", tracee, ",");
  pid_t strace = 0;
  bool atSeize = false;
  for (std::size_t seen = 0; !atSeize && eventually([&] { return stops() > seen; }); ++seen) {
    if (strace == 0) {
      const std::string wrapper(text::trim(readFile(outer)));
      const auto children =
          text::words(readFileIfThere(text::cat("/proc/", wrapper, "/task/", wrapper, "/children")).value_or(""));
      if (children.size() == 1) strace = text::toNumber<pid_t>(children.front()).value_or(0);
    }
    atSeize = readFile(held).find(seized) != std::string::npos;
    if (!atSeize && strace > 0) ::kill(strace, SIGCONT);
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(atSeize) << readFileIfThere(held).value_or("");
  EXPECT_FALSE(eventually([&] { return constructed.load(); }, std::chrono::seconds(1)))
      << "taken as in place while strace had only seized the process";
  if (strace > 0) ::kill(strace, SIGKILL);
  constructing.join();
  ::kill(tracee, SIGKILL);
  waitFor(tracee);
}

}  // namespace
