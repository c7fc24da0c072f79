#include "common/process_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "libqmcgen/safe_string.h"
#include "support/held_exec_fixture.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// How the end of a tree went for a build's user, as the exit status of the process that ended it.
enum Outcome { AllEnded, Named, Failed, Outlived };

/// Lets any process trace this one, writes the words to `ready`, and returns whether a tracer holds it before long, as
/// the test tells by removing the file once strace says so: /proc shows a process as traced a moment before strace
/// holds it, and what the process does meanwhile passes untraced.
bool readyToBeTraced(const fs::path& ready, const std::string& words) {
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  writeFile(ready, words);
  return eventually([&] { return !fs::exists(ready); });
}

/// Whether the process catches the signal, as its status shows.
bool catches(pid_t pid, int signal) {
  const std::string status = readOfProcess(text::cat("/proc/", pid, "/status")).value_or("");
  const std::size_t caught = status.find("\nSigCgt:\t");
  return caught != std::string::npos && (std::stoull(status.substr(caught + 9, 16), nullptr, 16) >> (signal - 1) & 1);
}

/// Forks a process that adopts the orphans below it, as a build does, in a group of its own, which ends with the case
/// whatever the walk does, and exits with what the walk gives it, or Failed where the walk throws.
pid_t forkWalker(const std::function<Outcome()>& walk) {
  const pid_t walker = ::fork();
  if (walker != 0) return walker;
  Outcome outcome = Failed;
  try {
    ::setpgid(0, 0);
    adoptOrphans();
    outcome = walk();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  ::_exit(outcome);
}

/// Lets any process trace this one, writes the ids to `ready`, and once a tracer holds it ends its tree as the job
/// daemon does. Outlived where the process whose id `child` holds still runs.
Outcome endOnceTraced(const fs::path& ready, const std::string& ids, const fs::path& child) {
  // The tracer is none of the tree, whose end would end it too.
  if (!readyToBeTraced(ready, ids)) return Failed;
  const auto left = endDescendants(MadeToEnd::PassedOver);
  for (const std::string& name : left) std::fprintf(stderr, "not ended: %s\n", name.c_str());
  const auto pid = text::toNumber<pid_t>(text::trim(readFileIfThere(child).value_or("")));
  const auto fields = pid ? statFields(*pid) : std::nullopt;
  return fields && fields->front() != "Z" ? Outlived : AllEnded;
}

/// The words of the file once it holds that many, as a walker writes the ids of its tree; fewer if it never does.
std::vector<std::string> wordsOnceWritten(const fs::path& file, std::size_t count) {
  std::vector<std::string> words;
  eventually([&] {
    words = text::words(readFileIfThere(file).value_or(""));
    return words.size() == count;
  });
  return words;
}

/// Runs as a build's user who is not root, where the kernel gives pidfds or refuses them: starts the program, waits
/// until /proc keeps it from that user, and ends the tree as a build or the job daemon does. For the daemon the program
/// does not take the ask to end, so that the end looks at what it makes end. Never returns.
[[noreturn]] void endTreeAs(uid_t user, const fs::path& program, bool pidfdsRefused, MadeToEnd madeToEnd) {
  if (pidfdsRefused && !refuseCalls({__NR_pidfd_open, __NR_pidfd_send_signal}, ENOSYS)) {
    std::perror("cannot refuse pidfds");
    ::_exit(Failed);
  }
  if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) {
    std::perror("cannot become the build's user");
    ::_exit(Failed);
  }
  try {
    adoptOrphans();
    // A signal that is ignored stays so across an exec.
    const pid_t hidden = madeToEnd == MadeToEnd::Awaited
                             ? spawn({.arguments = {program, "60"}})
                             : spawn({.arguments = {"sh", "-c", R"(trap '' TERM; exec "$0" 60)", program}});
    const std::string stat = text::cat("/proc/", hidden, "/stat");
    if (!eventually([&] { return ::access(stat.c_str(), R_OK) != 0; })) ::_exit(Failed);
    const auto left = endDescendants(madeToEnd);
    for (const std::string& name : left) std::fprintf(stderr, "not ended: %s\n", name.c_str());
    if (!left.empty()) ::_exit(Named);
    // Every child has been reaped once the tree is gone.
    ::_exit(::waitpid(-1, nullptr, WNOHANG) < 0 ? AllEnded : Outlived);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    ::_exit(Failed);
  }
}

TEST(ProcessTree, EndsAChildThatProcHidesFromItsUserAndNeverFailsOnAnotherUsersProcess) {
  constexpr std::string_view kWhat = "Mounting /proc with hidepid for a user who is not root";
  // It mounts only on /proc, which its namespace has made private, so it runs in a chroot too.
  if (!requireRoot(kWhat) || !requireTemporaryFolderOpenToOthers(kWhat) ||
      !aloneInNamespaces(kWhat, {.asRoot = true})) {
    return;
  }
  constexpr uid_t kUser = 1'999'999'997;
  constexpr gid_t kGroup = 1'999'999'998;
  // A setgid program, which the kernel keeps from the looks of its own user, as ssh-agent.
  TemporaryDirectory folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path setgid = folder.path() / "sleep";
  fs::copy_file("/bin/sleep", setgid);
  ASSERT_EQ(::chown(setgid.c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(setgid.c_str(), 02755), 0);
  // Root's, and none of the build's.
  ChildProcess stranger({.arguments = {"sleep", "60"}});
  const struct {
    const char* hidepid;
    bool pidfdsRefused;
    MadeToEnd madeToEnd;
  } cases[] = {{"hidepid=1", false, MadeToEnd::Awaited},
               {"hidepid=2", false, MadeToEnd::Awaited},
               {"hidepid=1", true, MadeToEnd::Awaited},
               {"hidepid=1", false, MadeToEnd::PassedOver}};
  for (const auto& [hidepid, pidfdsRefused, madeToEnd] : cases) {
    ASSERT_EQ(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, hidepid), 0) << hidepid;
    const pid_t build = ::fork();
    if (build == 0) endTreeAs(kUser, setgid, pidfdsRefused, madeToEnd);
    EXPECT_EQ(waitFor(build), AllEnded) << hidepid << (pidfdsRefused ? ", pidfds refused" : "")
                                        << (madeToEnd == MadeToEnd::PassedOver ? ", as the job daemon" : "");
    ::umount2("/proc", MNT_DETACH);
  }
  EXPECT_TRUE(stranger.running());
}

// A process that makes itself undumpable now and then, as one does around a secret, is kept from its user's looks by
// hidepid meanwhile, at 1 as closed and at 2 as gone: neither tells that somebody has made it end, which would have the
// job daemon leave it running. Each look meets it open or closed as the two interleave.
TEST(ProcessTree, AProcessThatProcHidesNowAndThenIsNeverTakenAsMadeToEnd) {
  constexpr std::string_view kWhat = "Mounting /proc with hidepid for a user who is not root";
  if (!requireRoot(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true})) return;
  constexpr uid_t kUser = 1'999'999'997;
  for (const char* hidepid : {"hidepid=1", "hidepid=2"}) {
    ASSERT_EQ(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, hidepid), 0) << hidepid;
    const pid_t look = ::fork();
    if (look == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
          ::setresuid(kUser, kUser, kUser) != 0) {
        ::_exit(Failed);
      }
      const std::string dumpable = text::cat("syscall(", __NR_prctl, ", ", PR_SET_DUMPABLE, ", ");
      ChildProcess toggler({.arguments = {"perl", "-e", text::cat(dumpable, "0), ", dumpable, "1) while 1")}});
      Outcome outcome = Failed;
      try {
        int taken = 0;
        for (int tries = 0; tries < 5000; ++tries) taken += madeToEnd(toggler.pid()) ? 1 : 0;
        if (taken != 0) std::fprintf(stderr, "taken as made to end %d times of 5000\n", taken);
        outcome = taken == 0 && toggler.running() ? AllEnded : Named;
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
      }
      toggler.stop(SIGKILL);
      ::_exit(outcome);
    }
    EXPECT_EQ(waitFor(look), AllEnded) << hidepid;
    ::umount2("/proc", MNT_DETACH);
  }
}

// The job daemon leaves to the kernel what somebody else made end before it looked. A process whose main thread has
// ended shows that thread in its exit, but runs on in another: it is ended all the same.
TEST(ProcessTree, TheJobDaemonEndsAProcessWhoseMainThreadHasEnded) {
  TemporaryDirectory folder;
  const fs::path written = folder.path() / "written";
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    try {
      adoptOrphans();
      const pid_t lone = spawn({.arguments = {buildPath("tests/support/lone-thread"), written}});
      const std::string stat = text::cat("/proc/", lone, "/stat");
      // Its main thread is in its exit once its state is that of a zombie.
      const bool threadEnded =
          eventually([&] { return text::words(readFile(stat)).at(2) == "Z" && fs::exists(written); });
      const bool named = threadEnded && !endDescendants(MadeToEnd::PassedOver).empty();
      // The end may have reaped it, or leave that to the job daemon's next look.
      const bool ended = eventually([&] { return ::waitpid(lone, nullptr, WNOHANG) != 0; }, 10s);
      const Outcome outcome = !threadEnded ? Failed : named ? Named : ended ? AllEnded : Outlived;
      if (!ended) ::kill(lone, SIGKILL);
      ::_exit(outcome);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      ::_exit(Failed);
    }
  }
  EXPECT_EQ(waitFor(daemon), AllEnded);
}

/// The moments at which a tracer holds a look at a process whose main thread has ended, while its other thread ends:
/// after the call on the file, of the main thread or of the running one.
struct LookHeld {
  std::string what, call, file;
  bool ofMainThread;
};
const LookHeld kLooksHeld[] = {{"before its stat is opened", "close", "stat", true},
                               {"before its status is opened", "close", "stat", false},
                               {"once its status is open", "openat", "status", false},
                               {"once its status has been read", "close", "status", false}};

/// Holds a look at whether the process, whose main thread has ended, was made to end at the moment, has `end` end its
/// running thread meanwhile (it tells whether that has), then lets the look go on. Returns the look's outcome: AllEnded
/// where it took the process as made to end.
Outcome lookWhileAThreadEnds(pid_t process, const LookHeld& held, const std::function<bool(pid_t thread)>& end) {
  const auto threads = idsIn(text::cat("/proc/", process, "/task"));
  EXPECT_EQ(threads.size(), 2U) << held.what;
  if (threads.size() != 2) return Failed;
  const pid_t running = threads.at(0) == process ? threads.at(1) : threads.at(0);
  const std::string tasks = text::cat("/proc/", process, "/task/");
  TemporaryDirectory folder;
  const fs::path ready = folder.path() / "ready", said = folder.path() / "said";
  const pid_t look = ::fork();
  if (look == 0) ::_exit(!readyToBeTraced(ready, "") ? Failed : madeToEnd(process) ? AllEnded : Outlived);
  if (eventually([&] { return fs::exists(ready); })) {
    const std::string file = text::cat(tasks, held.ofMainThread ? process : running, '/', held.file);
    const InjectedFaults faults({"-e", text::cat("trace=", held.call), "-P", file, "-e",
                                 text::cat("inject=", held.call, ":signal=SIGSTOP:when=1")},
                                look, said);
    fs::remove(ready);
    const bool heldThere =
        eventually([&] { return readFile(said).find("--- stopped by SIGSTOP ---") != std::string::npos; });
    EXPECT_TRUE(heldThere) << held.what;
    EXPECT_THAT(readFile(said), testing::ContainsRegex(text::cat(held.call, "\\(.*\\) += [0-9]+\n--- SIGSTOP")))
        << held.what;
    EXPECT_TRUE(end(running)) << held.what;
    ::kill(look, SIGCONT);
  }
  const int outcome = waitFor(look);
  if (outcome != AllEnded && outcome != Outlived) ADD_FAILURE() << held.what << "\n" << readFile(said);
  return static_cast<Outcome>(outcome);
}

/// Whether the main thread of the process has ended, as its state as a zombie shows, once the file is written.
bool mainThreadEnded(pid_t process, const fs::path& written) {
  const std::string stat = text::cat("/proc/", process, "/stat");
  return eventually([&] { return text::words(readFile(stat)).at(2) == "Z" && fs::exists(written); });
}

// Somebody has just made a process of several threads end, and a look reads the stat of a thread that has not taken
// its end yet: by the time the look reads what waits for that thread, the thread may have ended and been released,
// which is an end like any other, and a status read as the thread is released shows nothing waiting for it. Yet a
// thread also ends by itself, handing its work to another, or is released as it execs, its process running on under
// the main thread's id: that process has not been made to end, and the job daemon would leave it running. A tracer
// holds the look at each moment while the thread ends; the main thread has ended before.
TEST(ProcessTree, AThreadThatEndsWhileItIsLookedAtTellsWhetherItsProcessWasMadeToEnd) {
  const struct {
    std::string what;
    int signal;
    Outcome outcome;
  } ends[] = {{"killed", SIGKILL, AllEnded},
              {"its thread handing on to another", SIGUSR1, Outlived},
              {"its thread running another program", SIGUSR2, Outlived}};
  for (const auto& [how, signal, outcome] : ends) {
    for (const LookHeld& held : kLooksHeld) {
      const std::string what = how + ", " + held.what;
      TemporaryDirectory folder;
      const fs::path written = folder.path() / "written";
      ChildProcess lone({.arguments = {buildPath("tests/support/lone-thread"), written}});
      ASSERT_TRUE(mainThreadEnded(lone.pid(), written)) << what;
      EXPECT_EQ(lookWhileAThreadEnds(lone.pid(), held,
                                     [&](pid_t thread) {
                                       ::kill(lone.pid(), signal);
                                       const std::string folder = text::cat("/proc/", lone.pid(), "/task/", thread);
                                       return eventually([&] { return !fs::exists(folder); });
                                     }),
                outcome)
          << what;
      EXPECT_TRUE(signal == SIGKILL || lone.running()) << what;
    }
  }
}

/// A process of that many threads below a tracer that holds each of them in its exit, and lets one other than the main
/// thread go at each byte written to `letGo`. The main thread it holds until it ends, as it does once `letGo` is
/// closed.
struct HeldInTheirExits {
  pid_t tracer = 0, process = 0;
  FileDescriptor letGo;
};

HeldInTheirExits holdInTheirExits(std::size_t threads) {
  int ids[2], letGo[2];
  EXPECT_EQ(::pipe2(ids, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(letGo, O_CLOEXEC), 0);
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    ::close(letGo[1]);
    const pid_t process = ::fork();
    if (process == 0) {
      for (std::size_t count = 1; count < threads; ++count) std::thread([] { ::pause(); }).detach();
      for (;;) ::pause();
    }
    const std::string tasks = text::cat("/proc/", process, "/task");
    if (!eventually([&] { return idsIn(tasks).size() == threads; })) ::_exit(Failed);
    for (const pid_t thread : idsIn(tasks)) {
      if (::ptrace(PTRACE_SEIZE, thread, nullptr, PTRACE_O_TRACEEXIT) != 0) ::_exit(Failed);
    }
    (void)!::write(ids[1], &process, sizeof process);
    for (char byte = 0; ::read(letGo[0], &byte, 1) == 1;) {
      int status = 0;
      for (pid_t thread; (thread = ::waitpid(-1, &status, __WALL)) > 0;) {
        if (thread != process && status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
          ::ptrace(PTRACE_DETACH, thread, nullptr, 0);
          break;
        }
      }
    }
    ::_exit(0);
  }
  ::close(ids[1]);
  ::close(letGo[0]);
  pid_t process = 0;
  EXPECT_EQ(::read(ids[0], &process, sizeof process), static_cast<ssize_t>(sizeof process));
  ::close(ids[0]);
  return {tracer, process, FileDescriptor(letGo[1])};
}

// A process that somebody has killed loses its threads one by one, and on a busy machine as slowly as the kernel lets
// them go: each look at it may find one released, but it starts none, and once they are gone it is still. A tracer
// holds each thread in its exit and lets one go as each look has listed them, when it reads the main thread.
TEST(ProcessTree, AKilledProcessWhoseThreadsEndOneByOneIsTakenAsMadeToEnd) {
  constexpr std::size_t kThreads = 40;
  HeldInTheirExits held = holdInTheirExits(kThreads);
  ASSERT_GT(held.process, 0);
  ::kill(held.process, SIGKILL);
  const std::string tasks = text::cat("/proc/", held.process, "/task");
  TemporaryDirectory folder;
  const fs::path ready = folder.path() / "ready", said = folder.path() / "said";
  const pid_t look = ::fork();
  if (look == 0) ::_exit(!readyToBeTraced(ready, "") ? Failed : madeToEnd(held.process) ? AllEnded : Outlived);
  std::size_t looks = 0, left = kThreads - 1;
  if (eventually([&] { return fs::exists(ready); })) {
    const InjectedFaults faults({"-e", "trace=openat", "-P", text::cat(tasks, '/', held.process, "/stat"), "-e",
                                 "inject=openat:signal=SIGSTOP:when=1+"},
                                look, said);
    fs::remove(ready);
    const auto stops = [&] {
      const std::string all = readFile(said);
      std::size_t count = 0;
      for (std::size_t at = 0; (at = all.find("--- stopped by SIGSTOP ---", at)) != std::string::npos; ++at) ++count;
      return count;
    };
    const auto lookEnded = [&] {
      const auto fields = statFields(look);
      return !fields || fields->front() == "Z";
    };
    while (eventually([&] { return stops() > looks || lookEnded(); }) && !lookEnded()) {
      ++looks;
      if (left != 0) {
        const std::size_t before = idsIn(tasks).size();
        held.letGo.write("-");
        --left;
        EXPECT_TRUE(eventually([&] { return idsIn(tasks).size() < before; }));
      }
      ::kill(look, SIGCONT);
    }
  }
  EXPECT_EQ(left, 0U) << readFile(said);
  EXPECT_EQ(waitFor(look), AllEnded) << looks << " looks\n" << readFile(said);
  held.letGo = FileDescriptor();
  EXPECT_EQ(waitFor(held.tracer), 0);
}

// A thread that ends by itself is in its exit for a moment, and the thread that it started before may be missing from
// the listing that a look read: its process runs on all the same. A file system that holds a page holds the thread in
// its exit, as the kernel clears its word of the thread's id there; the look is held before it reads that thread.
TEST(ProcessTree, AProcessWhoseThreadIsInItsExitByItselfIsNotTakenAsMadeToEnd) {
  constexpr std::string_view kWhat = "Holding a thread in its exit";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  for (const LookHeld& held : kLooksHeld) {
    TemporaryDirectory folder;
    HeldExec page(folder / "held");
    const fs::path written = folder.path() / "written";
    ChildProcess& lone =
        page.start({.arguments = {buildPath("tests/support/lone-thread"), written, page.folder() / "program"}});
    ASSERT_TRUE(mainThreadEnded(lone.pid(), written)) << held.what;
    EXPECT_EQ(lookWhileAThreadEnds(lone.pid(), held,
                                   [&](pid_t) {
                                     ::kill(lone.pid(), SIGUSR1);
                                     return eventually([&] { return page.holds(lone.pid(), "lone-thread"); });
                                   }),
              Outlived)
        << held.what;
    page.letGo();
    EXPECT_TRUE(lone.running()) << held.what;
  }
}

// A process that ends while the job daemon walks its tree passes its children on to the daemon after the walk has read
// the daemon's own children: that walk finds them all the same, also one that it started after the walk read /proc,
// as a program does that starts a helper as it leaves, and the daemon goes on to the next job only once they have
// ended. A tracer holds a walk that the grace's wait makes as it opens the first process, and meanwhile that process
// is killed, or told to leave.
TEST(ProcessTree, TheJobDaemonEndsWhatComesToItWhileItWalks) {
  const struct {
    std::string what;
    std::vector<std::string> command;
    /// How many children it has once it is ready, and the signal that makes it end.
    std::size_t children;
    int signal;
    /// Which of the walker's openings of a process holds it: each walk opens the first process, and where it has a
    /// child, that process again and the child.
    int heldAt;
  } cases[] = {
      {"a child that it had", {"sh", "-c", "trap '' TERM; sleep 60 & exec sleep 60"}, 1, SIGKILL, 4},
      {"a child that it starts as it leaves",
       {"perl", "-e",
        R"($SIG{TERM} = "IGNORE"; $SIG{USR1} = sub { fork or exec "sleep", "60"; exit }; sleep 1 while 1)"},
       0,
       SIGUSR1,
       2},
  };
  for (const auto& [what, command, count, signal, heldAt] : cases) {
    TemporaryDirectory folder;
    const fs::path ready = folder.path() / "ready", said = folder.path() / "said";
    const pid_t daemon = forkWalker([&] {
      // Neither takes the ask to end.
      const pid_t parent = spawn({.arguments = command});
      // It is ready once it has its children, and catches the signal unless that is SIGKILL.
      const auto readyToEnd = [&] {
        const auto children = readOfProcess(text::cat("/proc/", parent, "/task/", parent, "/children"));
        return text::words(children.value_or("")).size() == count && (signal == SIGKILL || catches(parent, signal));
      };
      if (!eventually(readyToEnd)) return Failed;
      // The tracer is none of the tree, whose end would end it too.
      if (!readyToBeTraced(ready, text::cat(parent))) return Failed;
      const auto left = endDescendants(MadeToEnd::PassedOver);
      for (const std::string& name : left) std::fprintf(stderr, "not ended: %s\n", name.c_str());
      // What it leaves to be reaped has ended.
      const auto running = [](const std::string& child) {
        const auto fields = statFields(text::cat("/proc/", child));
        return fields && fields->front() != "Z";
      };
      const auto children = text::words(readFile(text::cat("/proc/self/task/", ::getpid(), "/children")));
      return !left.empty() ? Named : std::ranges::any_of(children, running) ? Outlived : AllEnded;
    });
    const auto pids = wordsOnceWritten(ready, 1);
    if (pids.size() != 1) {
      EXPECT_EQ(waitFor(daemon), AllEnded) << what;
      continue;
    }
    const pid_t parent = *text::toNumber<pid_t>(pids.at(0));
    {
      const InjectedFaults held(
          {"-e", "trace=pidfd_open", "-e", text::cat("inject=pidfd_open:signal=SIGSTOP:when=", heldAt)}, daemon, said);
      fs::remove(ready);
      EXPECT_TRUE(eventually([&] { return readFile(said).find("--- stopped by SIGSTOP ---") != std::string::npos; }))
          << what;
      EXPECT_THAT(readFile(said),
                  testing::ContainsRegex(text::cat("pidfd_open\\(", parent, ", 0\\) += [0-9]+\n--- SIGSTOP")))
          << what;
      ::kill(parent, signal);
      // It has passed its children on to the walker, which reaps it once it goes on.
      EXPECT_TRUE(eventually([&] {
        const auto fields = statFields(parent);
        return fields && fields->front() == "Z";
      })) << what;
      ::kill(daemon, SIGCONT);
    }
    EXPECT_EQ(waitFor(daemon), AllEnded) << what;
    ::kill(-daemon, SIGKILL);
  }
}

// What keeps coming to the job daemon while it walks, as the orphans of a process that keeps starting them and that
// does not take the ask to end, holds no walk: what has started since the walk began is the next one's, and the end
// keeps its bound. A tracer slows each look at the daemon's own children, so that one comes to it during each.
TEST(ProcessTree, AProcessThatKeepsLeavingOrphansHoldsNoWalk) {
  TemporaryDirectory folder;
  const fs::path ready = folder.path() / "ready";
  const pid_t daemon = forkWalker([&] {
    spawn({.arguments = {"sh", "-c", "trap '' TERM; while :; do (sleep 60 &); sleep 0.01; done"}});
    if (!readyToBeTraced(ready, "")) return Failed;
    const auto left = endDescendants(MadeToEnd::PassedOver);
    // What it leaves to be reaped has ended.
    const auto running = [](const std::string& child) {
      const auto fields = statFields(text::cat("/proc/", child));
      return fields && fields->front() != "Z";
    };
    const auto children = text::words(readFile(text::cat("/proc/self/task/", ::getpid(), "/children")));
    return !left.empty() ? Named : std::ranges::any_of(children, running) ? Outlived : AllEnded;
  });
  const auto ended = [&] {
    siginfo_t status{};
    return ::waitid(P_PID, daemon, &status, WEXITED | WNOHANG | WNOWAIT) == 0 && status.si_pid != 0;
  };
  if (eventually([&] { return fs::exists(ready); })) {
    const InjectedFaults slowed({"-e", "trace=openat", "-P", text::cat("/proc/self/task/", daemon, "/children"), "-e",
                                 "inject=openat:delay_exit=100000"},
                                daemon);
    fs::remove(ready);
    EXPECT_TRUE(eventually(ended)) << "the end of the tree went on while orphans kept coming";
  }
  ::kill(-daemon, SIGKILL);
  EXPECT_EQ(waitFor(daemon), AllEnded);
}

/// The processes below the one, as their parents list them, each before its children.
std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found{pid};
  for (std::size_t next = 0; next < found.size(); ++next) {
    const auto listed = readOfProcess(text::cat("/proc/", found[next], "/task/", found[next], "/children"));
    for (const std::string& word : text::words(listed.value_or(""))) found.push_back(*text::toNumber<pid_t>(word));
  }
  found.erase(found.begin());
  return found;
}

// What the end of a tree names is each process once, whatever a parent that ends while the walk holds passes on: what
// the walk had found below it, which the next look at the walker's own children meets again, and what it had yet to
// look for below it, also once that parent has been reaped, as a parent that ignores SIGCHLD has the kernel reap its
// children, and where it goes to a subreaper of the tree rather than to the walker. The kernel refuses every signal, so
// that the end names what it leaves at once; a tracer holds the walk that names them as it names one of them, and
// meanwhile the parent is killed.
TEST(ProcessTree, NamesEachProcessOnceThoughItsParentEndsWhileTheWalkHolds) {
  const struct {
    std::string what;
    std::vector<std::string> command;
    /// Of the processes below the walker, each before its children: how many, the parent to kill, and those whose
    /// naming holds the walk.
    std::size_t processes, killed;
    std::vector<std::size_t> heldAt;
  } cases[] = {
      {"found below its parent", {"sh", "-c", "sleep 60 & sleep 60 & wait"}, 3, 0, {1, 2}},
      {"below a parent that is reaped",
       {"perl", "-e",
        R"($SIG{CHLD} = "IGNORE"; fork or exec "sh", "-c", "sleep 60 & exec sleep 60"; exec "sleep", "60")"},
       3,
       1,
       {1}},
      // prctl(PR_SET_CHILD_SUBREAPER) by its number on x86-64, which the process keeps through the exec.
      {"below a parent that passes it on to a subreaper below the walker",
       {"perl", "-e",
        R"(syscall(157, 36, 1, 0, 0, 0); fork or exec "sh", "-c", "sleep 60 & exec sleep 60"; exec "sleep", "60")"},
       3,
       1,
       {1}},
  };
  for (const auto& [what, command, processes, killed, heldAt] : cases) {
    TemporaryDirectory folder;
    const fs::path ready = folder.path() / "ready", said = folder.path() / "said", named = folder.path() / "named";
    const pid_t build = forkWalker([&] {
      spawn({.arguments = command});
      if (!eventually([&] { return descendants(::getpid()).size() == processes; })) return Failed;
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !refuseCalls({__NR_pidfd_send_signal}, EPERM)) return Failed;
      // The tracer is none of the tree, whose end would end it too.
      if (!readyToBeTraced(ready, text::join(descendants(::getpid()), " "))) return Failed;
      const auto left = endDescendants();
      writeFile(named, text::join(left, "\n"));
      return left.empty() ? AllEnded : Named;
    });
    const auto pids = wordsOnceWritten(ready, processes);
    if (pids.size() != processes) {
      ADD_FAILURE() << what;
      ::kill(-build, SIGKILL);
      waitFor(build);
      continue;
    }
    const pid_t parent = *text::toNumber<pid_t>(pids[killed]);
    const auto passedOn = descendants(parent);
    {
      // Only the end's last walk names what it leaves, by the files of their names.
      std::vector<std::string> options = {"-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP:when=1"};
      for (const std::size_t at : heldAt) options.insert(options.end(), {"-P", text::cat("/proc/", pids[at], "/comm")});
      const InjectedFaults held(options, build, said);
      fs::remove(ready);
      EXPECT_TRUE(eventually([&] { return readFile(said).find("--- stopped by SIGSTOP ---") != std::string::npos; }))
          << what;
      ::kill(parent, SIGKILL);
      // It has passed its children on, and it is a zombie, or reaped.
      EXPECT_TRUE(eventually([&] {
        const auto ended = statFields(parent);
        return (!ended || ended->front() == "Z") && std::ranges::all_of(passedOn, [&](pid_t child) {
                 const auto fields = statFields(child);
                 return fields && statField(*fields, kParentField) != static_cast<std::uint64_t>(parent);
               });
      })) << what;
      ::kill(build, SIGCONT);
    }
    EXPECT_EQ(waitFor(build), Named) << what;
    ::kill(-build, SIGKILL);
    const auto names = text::split(readFile(named), '\n');
    for (const std::string& pid : pids) {
      // "process PID (NAME)", or "process PID" once it has been reaped, and what the kernel refused it.
      const std::regex name(text::cat("process ", pid, "\\b.*"));
      EXPECT_EQ(std::ranges::count_if(names, [&](const std::string& line) { return std::regex_match(line, name); }), 1)
          << what << ": process " << pid << " in\n"
          << readFile(named);
    }
  }
}

// Once the grace is over, the job daemon names at once what the kernel holds, also by a thread other than the main
// one, which the fatal signal has ended first: it waits for it no longer.
TEST(ProcessTree, TheJobDaemonNamesAtOnceWhatTheKernelHoldsByItsSecondThreadOnceTheGraceIsOver) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  TemporaryDirectory folder;
  HeldExec held(folder / "held");
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    try {
      adoptOrphans();
      const pid_t left =
          spawn({.arguments = {buildPath("tests/support/lone-thread"), "--read", held.folder() / "program"}});
      if (!eventually([&] { return held.holds(left, "lone-thread"); })) ::_exit(Failed);
      const auto start = std::chrono::steady_clock::now();
      const auto named = endDescendants(MadeToEnd::PassedOver);
      // Short of the wait after SIGKILL that it must not take, with room for a loaded machine.
      const bool atOnce = std::chrono::steady_clock::now() - start < kLeftoverGrace + kKilledWithin / 2;
      for (const std::string& name : named) std::fprintf(stderr, "not ended: %s\n", name.c_str());
      ::_exit(atOnce && named == std::vector{text::cat("process ", left, " (lone-thread)")} ? Named : Outlived);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      ::_exit(Failed);
    }
  }
  EXPECT_EQ(waitFor(daemon), Named);
  held.letGo();
}

// More processes than the daemon may hold descriptors can be held by the kernel at once, each in a read of its own:
// the daemon names them all.
TEST(ProcessTree, TheJobDaemonNamesMoreProcessesHeldByTheKernelThanItMayHoldDescriptors) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  constexpr rlim_t kDescriptors = 32;
  constexpr std::size_t kProcesses = 2 * kDescriptors;
  TemporaryDirectory folder;
  HeldExec held(folder / "held");
  const std::string input = text::cat("if=", (held.folder() / "program").native());
  const pid_t daemon = forkWalker([&] {
    std::vector<pid_t> left;
    for (std::size_t count = 0; count < kProcesses; ++count) {
      left.push_back(
          spawn({.arguments = {"dd", input, "iflag=direct", "bs=4096", "skip=1", "count=1", "of=/dev/null"}}));
    }
    const bool allHeld =
        std::ranges::all_of(left, [&](pid_t pid) { return eventually([&] { return held.holds(pid, "dd"); }); });
    const rlimit limit{.rlim_cur = kDescriptors, .rlim_max = kDescriptors};
    if (!allHeld || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) return Failed;
    const auto named = endDescendants(MadeToEnd::PassedOver);
    std::fprintf(stderr, "named %zu\n", named.size());
    return named.size() == kProcesses ? Named : Outlived;
  });
  EXPECT_EQ(waitFor(daemon), Named);
  held.letGo();
}

// What the kernel held as the job daemon named it, but which has ended by the time the daemon tells what does not end,
// is not named: the daemon is held as it first names it, and meanwhile the file system lets it go. So too where the
// kernel refuses pidfds.
TEST(ProcessTree, TheJobDaemonNamesNothingHeldByTheKernelThatHasEndedByTheTimeItTells) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  for (const bool pidfdsRefused : {false, true}) {
    TemporaryDirectory folder;
    HeldExec held(folder / "held");
    const fs::path ready = folder.path() / "ready", said = folder.path() / "said";
    const pid_t daemon = forkWalker([&] {
      if (pidfdsRefused && !refuseCalls({__NR_pidfd_open, __NR_pidfd_send_signal}, ENOSYS)) return Failed;
      const pid_t left = spawn({.arguments = {"dd", "of=/dev/null", "bs=4096", "skip=1", "count=1",
                                              text::cat("if=", (held.folder() / "program").native())}});
      if (!eventually([&] { return held.holds(left, "dd"); })) return Failed;
      if (!readyToBeTraced(ready, text::cat(left))) return Failed;
      const auto named = endDescendants(MadeToEnd::PassedOver);
      for (const std::string& name : named) std::fprintf(stderr, "not ended: %s\n", name.c_str());
      return named.empty() ? AllEnded : Named;
    });
    const bool heldThrough = [&] {
      const auto pids = wordsOnceWritten(ready, 1);
      if (pids.size() != 1) return false;
      const pid_t left = *text::toNumber<pid_t>(pids.at(0));
      const InjectedFaults naming(
          {"-e", "trace=openat", "-P", text::cat("/proc/", left, "/comm"), "-e", "inject=openat:signal=SIGSTOP:when=1"},
          daemon, said);
      fs::remove(ready);
      if (!eventually([&] { return readFile(said).find("--- stopped by SIGSTOP ---") != std::string::npos; }, 30s)) {
        return false;
      }
      held.letGo();
      return eventually([&] {
        const auto fields = statFields(left);
        return fields && fields->front() == "Z";
      });
    }();
    EXPECT_TRUE(heldThrough) << readFileIfThere(said).value_or("") << (pidfdsRefused ? ", pidfds refused" : "");
    ::kill(daemon, SIGCONT);
    EXPECT_EQ(waitFor(daemon), heldThrough ? AllEnded : Named) << (pidfdsRefused ? "pidfds refused" : "");
    ::kill(-daemon, SIGKILL);
    held.letGo();
  }
}

// A process that the job daemon first finds as somebody has just made it end may have started a child after the walk
// read /proc: the daemon leaves the process to the kernel, but walks again, and ends that child.
TEST(ProcessTree, TheJobDaemonEndsWhatAProcessStartedJustBeforeSomebodyMadeItEnd) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  TemporaryDirectory folder;
  HeldExec held(folder / "held");
  const fs::path ready = folder.path() / "ready", go = folder.path() / "go", child = folder.path() / "child";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const pid_t daemon = forkWalker([&] {
    // It does not take the ask to end, and as it leaves starts one that waits for its word, starts a child, and is
    // held in a read of the file system.
    const std::string later =
        text::cat("read x < ", go.native(), "; sleep 60 & echo $! > ", child.native(), "; exec ",
                  buildPath("tests/support/lone-thread").native(), " --read ", (held.folder() / "program").native());
    const pid_t leaving =
        spawn({.arguments = {"perl", "-e",
                             text::cat(R"($SIG{TERM} = "IGNORE"; $SIG{USR1} = sub { fork or exec "sh", "-c", ')", later,
                                       R"('; exit }; sleep 1 while 1)")}});
    if (!eventually([&] { return catches(leaving, SIGUSR1); })) return Failed;
    return endOnceTraced(ready, text::cat(leaving), child);
  });
  // Each step returns whether it came about; a case that fails ends what it started all the same.
  const fs::path said = folder.path() / "said";
  const bool heldThrough = [&] {
    const auto pids = wordsOnceWritten(ready, 1);
    if (pids.size() != 1) return false;
    const pid_t leaving = *text::toNumber<pid_t>(pids.at(0));
    // Held at each look at a process, after the walk read /proc.
    const InjectedFaults stops({"-e", "trace=pidfd_open", "-e", "inject=pidfd_open:signal=SIGSTOP:when=1+"}, daemon,
                               said);
    fs::remove(ready);
    const auto heldAt = [&](std::size_t count) {
      return eventually([&] {
        const std::string log = readFile(said);
        std::size_t stops = 0;
        for (std::size_t at = 0; (at = log.find("--- stopped by SIGSTOP ---", at)) != std::string::npos; ++at) ++stops;
        return stops == count;
      });
    };
    // At its first look at the process, which it asks to end: meanwhile, that one leaves, and what it starts comes to
    // the daemon.
    if (!heldAt(1)) return false;
    ::kill(leaving, SIGUSR1);
    if (!eventually([&] {
          const auto fields = statFields(leaving);
          return fields && fields->front() == "Z";
        })) {
      return false;
    }
    ::kill(daemon, SIGCONT);
    // At the next walk's look at what came to it: meanwhile, it starts its child, and somebody makes it end while the
    // kernel holds it.
    if (!heldAt(2)) return false;
    const auto children = text::words(readFile(text::cat("/proc/", daemon, "/task/", daemon, "/children")));
    if (children.size() != 1) return false;
    const pid_t later = *text::toNumber<pid_t>(children.at(0));
    if (!std::regex_search(readFile(said),
                           std::regex(text::cat("pidfd_open\\(", later, ", 0\\) += [0-9]+\n--- SIGSTOP")))) {
      return false;
    }
    writeFile(go, "\n");
    if (!eventually([&] { return readFileIfThere(child).has_value() && held.holds(later, "lone-thread"); })) {
      return false;
    }
    ::kill(later, SIGKILL);
    return eventually([&] { return madeToEnd(later); });
  }();
  EXPECT_TRUE(heldThrough) << readFileIfThere(said).value_or("");
  if (!heldThrough) ::kill(-daemon, SIGKILL);
  ::kill(daemon, SIGCONT);
  const int outcome = waitFor(daemon);
  if (heldThrough) {
    EXPECT_EQ(outcome, AllEnded);
  }
  ::kill(-daemon, SIGKILL);
  held.letGo();
}

// A tree wider than the descriptors that a process may hold at once is ended all the same.
TEST(ProcessTree, EndsMoreProcessesThanItMayHoldDescriptors) {
  constexpr rlim_t kDescriptors = 32;
  constexpr int kProcesses = 3 * kDescriptors;
  const pid_t build = ::fork();
  if (build == 0) {
    std::vector<pid_t> started;
    Outcome outcome = Failed;
    try {
      adoptOrphans();
      const rlimit limit{.rlim_cur = kDescriptors, .rlim_max = kDescriptors};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(Failed);
      for (int count = 0; count < kProcesses; ++count) started.push_back(spawn({.arguments = {"sleep", "60"}}));
      outcome = !endDescendants().empty() ? Named : ::waitpid(-1, nullptr, WNOHANG) < 0 ? AllEnded : Outlived;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
    // Each that is still a child to wait for runs on, and its id is its own.
    for (const pid_t pid : started) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) ::kill(pid, SIGKILL);
    }
    ::_exit(outcome);
  }
  EXPECT_EQ(waitFor(build), AllEnded);
}

// A process that keeps starting another and ending, faster than a walk goes through /proc, stays ahead of every walk:
// it is named as what it is, not as one that only the kernel could hold, nor as a child that /proc does not show.
TEST(ProcessTree, NamesAProcessThatKeepsStartingOthersAsSuch) {
  TemporaryDirectory folder;
  const fs::path started = folder.path() / "started", said = folder.path() / "said";
  // A few of them, so that one at least stays ahead of the walks; a walk that catches each ends the tree.
  constexpr int kStarting = 4;
  const pid_t walker = forkWalker([&] {
    for (int count = 0; count < kStarting; ++count) {
      spawn({.arguments = {"perl", "-e",
                           text::cat(R"($SIG{TERM} = "IGNORE"; open(my $f, ">>", ")", started.native(),
                                     R"("); print $f "\n"; close $f; while (1) { exit if fork })")}});
    }
    if (!eventually([&] { return readFileIfThere(started) == std::string(kStarting, '\n'); })) return Failed;
    const auto left = endDescendants();
    writeFile(said, text::join(left, "\n"));
    return left.empty() ? AllEnded : Named;
  });
  const int outcome = waitFor(walker);
  // The group outlives the walker, and starts no more once each of it is killed.
  eventually([&] { return ::kill(-walker, SIGKILL) != 0; });
  EXPECT_THAT(outcome, testing::AnyOf(Named, AllEnded));
  EXPECT_THAT(readFile(said), testing::MatchesRegex("(process [0-9]+ \\(perl\\), which keeps starting processes\n?)*"));
}

// What a process that was asked to end starts in its grace, as a trap runs a script that cleans up, is part of its
// ending: it is left to it until it has ended or the grace is over, as a build's look leaves it, rather than asked to
// end as each walk meets it; so too where the script leaves it in the background and ends, so that it comes to the
// walker, which never saw it below its parent. What cleans up stops at once, and is let go only once a walk that began
// after it had come has ended; each leftover then waits for the test's word, which a signal cannot give it.
TEST(ProcessTree, LeavesWhatAnAskedProcessStartsToCleanUpToItForItsGrace) {
  constexpr std::size_t kLeftovers = 4;
  const std::string stopping("sh\0-c\0kill -STOP $$\0", 20);
  const struct {
    std::string_view how;
    std::string script;
    /// Whether the leftover waits for the test's word once its script has returned, or ends at once.
    bool waits;
  } cleanUps[] = {
      {"below its script", R"(sh -c 'kill -STOP $$'; echo >>"$1")", true},
      {"in the background of a script that ends", R"((sh -c 'kill -STOP $$'; echo >>"$1") & exit 0)", true},
      {"in the background of a leftover that ends at once", R"((sh -c 'kill -STOP $$'; echo >>"$1") & exit 0)", false}};
  for (const auto& [how, script, waits] : cleanUps) {
    for (const MadeToEnd madeToEnd : {MadeToEnd::Awaited, MadeToEnd::PassedOver}) {
      const std::string as =
          text::cat(how, madeToEnd == MadeToEnd::PassedOver ? ", as the job daemon" : ", as a build");
      TemporaryDirectory folder;
      const fs::path set = folder.path() / "set", ready = folder.path() / "ready", cleaned = folder.path() / "cleaned",
                     clean = folder.path() / "clean.sh", said = folder.path() / "said", word = folder.path() / "word";
      writeFile(clean, script + "\n");
      ASSERT_EQ(::mkfifo(word.c_str(), 0600), 0);
      const auto words = FileDescriptor::open(word, O_RDWR);
      // Once its script has returned, each leftover reads a line of the test's word before it ends.
      const std::string leftover =
          text::cat("trap 'sh ", shellWord(clean), ' ', shellWord(cleaned), waits ? "; read x <" : "",
                    waits ? shellWord(word) : "", "; exit 0' TERM; echo >>", shellWord(set), "; sleep 60 & wait");
      const pid_t walker = forkWalker([&] {
        for (std::size_t count = 0; count < kLeftovers; ++count) spawn({.arguments = {"sh", "-c", leftover}});
        if (!eventually([&] { return readFileIfThere(set) == std::string(kLeftovers, '\n'); })) return Failed;
        // The test holds each walk as it begins to read /proc.
        if (!readyToBeTraced(ready, "")) return Failed;
        return endDescendants(madeToEnd).empty() ? AllEnded : Named;
      });
      // The processes of the walker's group whose command line this is.
      const auto running = [&](const std::string& command) {
        std::vector<pid_t> found;
        for (const pid_t pid : idsIn("/proc")) {
          if (::getpgid(pid) == walker && readOfProcess(text::cat("/proc/", pid, "/cmdline")) == command)
            found.push_back(pid);
        }
        return found;
      };
      const auto allStopped = [](const std::vector<pid_t>& pids, std::size_t count) {
        return pids.size() == count && std::ranges::all_of(pids, isStopped);
      };
      const auto allRead = [](const std::vector<pid_t>& pids, std::size_t count) {
        return pids.size() == count &&
               std::ranges::all_of(pids, [](pid_t pid) { return !threadsWaitingIn(pid, SYS_read).empty(); });
      };
      std::vector<pid_t> cleaning, asked;
      const bool held = [&] {
        if (!eventually([&] { return readFileIfThere(ready).has_value(); })) return false;
        const InjectedFaults walks({"-e", "trace=openat", "-P", "/proc", "-e", "inject=openat:signal=SIGSTOP:when=1+"},
                                   walker, said);
        const auto stops = [&] {
          const std::string log = readFile(said);
          std::size_t count = 0;
          for (std::size_t at = 0; (at = log.find("--- stopped by SIGSTOP ---", at)) != std::string::npos; ++at)
            ++count;
          return count;
        };
        fs::remove(ready);
        // Held as its first walk begins, then as its second does, once the first has asked every leftover.
        for (const std::size_t walk : {1, 2}) {
          if (!eventually([&] { return stops() == walk; })) return false;
          if (walk == 1) ::kill(walker, SIGCONT);
        }
        // Meanwhile each trap has begun to clean up, and each clean-up has stopped; one in the background has come to
        // the walker, and its leftover waits for the word. The next walk meets them all, and is held as the one after
        // begins.
        if (!eventually([&] {
              cleaning = running(stopping);
              asked = running(text::cat("sh", '\0', "-c", '\0', leftover, '\0'));
              return allStopped(cleaning, kLeftovers) &&
                     (how.starts_with("below") || (waits ? allRead(asked, kLeftovers) : asked.empty()));
            })) {
          return false;
        }
        ::kill(walker, SIGCONT);
        if (!eventually([&] { return stops() == 3; })) return false;
        for (const pid_t pid : cleaning) ::kill(pid, SIGCONT);
        // Cut short, what cleans up writes nothing.
        eventually([&] { return readFileIfThere(cleaned) == std::string(kLeftovers, '\n'); }, 5s);
        words.write(std::string(kLeftovers, '\n'));
        return true;
      }();
      EXPECT_TRUE(held) << as << ": " << readFileIfThere(said).value_or("");
      ::kill(walker, SIGCONT);
      EXPECT_EQ(waitFor(walker), held ? AllEnded : Named) << as;
      EXPECT_EQ(readFileIfThere(cleaned).value_or(""), std::string(kLeftovers, '\n')) << as;
      ::kill(-walker, SIGKILL);
    }
  }
}

// Where /proc shows the processes of a namespace above ours, as `unshare --pid` without a /proc of its own leaves it,
// an id that it shows names another process here: the end of a tree signals nothing by those ids, not the process of
// ours that has the id of the walker's child there, and says that it cannot end what it leaves.
TEST(ProcessTree, EndsNothingWhereProcShowsTheProcessesOfAnotherNamespace) {
  constexpr std::string_view kWhat = "Walking from a namespace of processes below the test's";
  if (!aloneInNamespaces(kWhat, {.asRoot = true})) return;
  TemporaryDirectory folder;
  const fs::path child = folder / "child", go = folder / "go", said = folder / "said";
  const pid_t looker = ::fork();
  if (looker == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(Failed);
    if (const pid_t first = ::fork(); first != 0) ::_exit(first < 0 ? Failed : waitFor(first));
    // The first process of the namespace. Its next process has the id that /proc shows for the walker's child.
    const pid_t walker = forkWalker([&] {
      const pid_t sleeper = spawn({.arguments = {"sleep", "60"}});
      std::string shown;
      for (const pid_t thread : idsIn("/proc/self/task")) {
        shown += readFile(text::cat("/proc/self/task/", thread, "/children"));
      }
      writeFile(child, text::trim(shown));
      if (!eventually([&] { return fs::exists(go); })) return Failed;
      // Nothing has been asked to end, so nothing is named as not ending: the end itself is refused.
      try {
        writeFile(said, text::join(endDescendants(), "\n"));
        return Failed;
      } catch (const std::system_error& error) {
        writeFile(said, error.what());
      }
      return ::waitpid(sleeper, nullptr, WNOHANG) == 0 ? Named : Failed;
    });
    const auto shown = eventually([&] { return fs::exists(child); }) ? text::toNumber<pid_t>(readFile(child)) : 0;
    if (!shown) ::_exit(Failed);
    writeFile("/proc/sys/kernel/ns_last_pid", text::cat(*shown - 1));
    const pid_t other = spawn({.arguments = {"sleep", "60"}});
    writeFile(go, "");
    const int status = waitFor(walker);
    ::_exit(other != *shown || ::waitpid(other, nullptr, WNOHANG) != 0 ? Failed : status);
  }
  EXPECT_EQ(waitFor(looker), Named);
  EXPECT_THAT(readFileIfThere(said).value_or(""), testing::HasSubstr(kProcOfAnotherNamespace));
}

// There the lists of a process's children give /proc's ids, which name other processes here, or none: they are not
// given for the children's.
TEST(ProcessTree, TellsNoChildByTheIdThatProcOfAnotherNamespaceGivesIt) {
  if (!requireUserNamespace("A namespace of process ids whose /proc is its parent's")) return;
  const int status = inNamespaceWithOurProc([] {
    const ChildProcess child({.arguments = {"sleep", "60"}});
    try {
      return ownChildren() == std::vector{child.pid()} ? 0 : 1;
    } catch (const std::system_error& error) {
      return std::string_view(error.what()).find(kProcOfAnotherNamespace) == std::string_view::npos ? 1 : 0;
    }
  });
  EXPECT_EQ(status, 0);
}

// Where the kernel refuses pidfds, the tree is ended by its processes' folders of /proc and their ids; where it refuses
// a signal itself, which nothing gets past, what it refuses is named at once as refused, not waited for. The kernel's
// own filter refuses them: a tracer would stop the build at each of its calls, and its walks would take as long as the
// wait that they must not take.
TEST(ProcessTree, EndsTheTreeByIdWhereTheKernelRefusesPidfdsAndNamesARefusedSignal) {
  const struct {
    std::initializer_list<long> calls;
    int error;
    std::string named;
  } cases[] = {
      {{__NR_pidfd_open, __NR_pidfd_send_signal}, ENOSYS, ""},
      {{__NR_pidfd_open, __NR_pidfd_send_signal}, EPERM, ""},
      // A kernel or a filter without the call alone leaves the ids, by which the tree is ended all the same.
      {{__NR_pidfd_send_signal}, ENOSYS, ""},
      {{__NR_pidfd_send_signal}, EPERM, ", to which the kernel refuses a signal: Operation not permitted"},
  };
  for (const auto& [calls, error, named] : cases) {
    const std::string fault =
        text::cat(calls.size() == 1 ? "pidfd_send_signal" : "pidfds", " refused with ", std::strerror(error));
    TemporaryDirectory folder;
    const fs::path said = folder.path() / "said";
    const pid_t build = forkWalker([&] {
      // One that has left its parent, and its parent.
      const pid_t child = spawn({.arguments = {"sh", "-c", "(sleep 60 &); exec sleep 60"}});
      if (!eventually([&] { return readFile(text::cat("/proc/", child, "/comm")) == "sleep\n"; })) return Failed;
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !refuseCalls(calls, error)) return Failed;
      const auto start = std::chrono::steady_clock::now();
      const auto left = endDescendants();
      // Waited for, a refused one would be named only once the grace and the kill had had their time, as the end's
      // own clock counts them from its start: anything short of that is at once, however busy the machine. Where
      // nothing is refused, what ends on the ask may be seen to end late on a busy machine, and that is no fault.
      if (const auto took = std::chrono::steady_clock::now() - start;
          !named.empty() && took >= kLeftoverGrace + kKilledWithin) {
        std::fprintf(stderr, "the end took %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        return Failed;
      }
      writeFile(said, text::join(left, "\n"));
      return !left.empty() ? Named : ::waitpid(-1, nullptr, WNOHANG) < 0 ? AllEnded : Outlived;
    });
    EXPECT_EQ(waitFor(build), named.empty() ? AllEnded : Named) << fault;
    // What the filter kept the build from ending ends with its group.
    ::kill(-build, SIGKILL);
    if (named.empty()) continue;
    EXPECT_THAT(readFile(said), testing::MatchesRegex(text::cat("(process [0-9]+ \\((sh|sleep)\\)", named, "\n?){2}")))
        << fault;
  }
}

}  // namespace

// A reaper of the tree that somebody has made to end while the kernel holds it, and that ignores SIGCHLD, so that the
// kernel reaps its children as they end: one of them starts a child and ends after the walk read /proc, and that child
// comes to the held reaper. The walk finds neither it nor a process that ended. So too where, as that happens, an ended
// child of another held process comes to the walker as its parent is let go, after the walk looked at that parent: the
// walk meets it again among the walker's own children, which says nothing of the one that it found nowhere.
TEST(ProcessTree, TheJobDaemonEndsWhatComesToAHeldReaperOfTheTreeWhileItWalks) {
  constexpr std::string_view kWhat = "Holding a process in a read";
  if (!requireFuse(kWhat) || !aloneInNamespaces(kWhat, {.asRoot = true, .mounts = true})) return;
  const struct {
    std::string what;
    bool passedOn;
    /// The look that holds the second walk: the held reaper's, or with the other, the look at the reaper's children.
    int heldAt;
  } cases[] = {{"alone", false, 4}, {"while an ended child comes to the walker", true, 9}};
  for (const auto& [what, passedOn, heldAt] : cases) {
    TemporaryDirectory folder;
    HeldExec held(folder / "held");
    HeldExec other(folder / "other");
    const fs::path ready = folder.path() / "ready", child = folder.path() / "child";
    const pid_t daemon = forkWalker([&] {
      // It reaps for what is below it (prctl(PR_SET_CHILD_SUBREAPER) on x86-64), has the kernel reap its children, and
      // is held in a read; its child does not take the ask to end, and as it leaves starts one.
      const std::string leaving =
          text::cat(R"($SIG{TERM} = "IGNORE"; $SIG{USR1} = sub { fork or exec "sh", "-c", "echo \$\$ > )",
                    child.native(), R"(; exec sleep 60"; exit }; sleep 1 while 1)");
      const pid_t reaper = spawn(
          {.arguments = {
               "perl", "-e",
               text::cat(
                   R"(syscall(157, 36, 1) == 0 or die; $SIG{CHLD} = "IGNORE"; if (!fork) { exec "perl", "-e", q()",
                   leaving, R"() } exec ")", buildPath("tests/support/lone-thread").native(), R"(", "--read", ")",
                   (held.folder() / "program").native(), R"(";)")}});
      // A child that has ended and that it does not reap, as it is held inside an exec.
      const pid_t parent = passedOn
                               ? spawn({.arguments = {"perl", "-e",
                                                      text::cat(R"(fork or exit; exec ")",
                                                                (other.folder() / "program").native(), R"(", "60")")}})
                               : 0;
      if (!eventually([&] { return held.holds(reaper, "lone-thread") && (!passedOn || other.holds(parent)); }))
        return Failed;
      const auto childrenOf = [](pid_t pid) {
        return text::words(readOfProcess(text::cat("/proc/", pid, "/task/", pid, "/children")).value_or(""));
      };
      const auto children = childrenOf(reaper);
      const auto ended = passedOn ? childrenOf(parent) : std::vector<std::string>{};
      if (children.size() != 1 || ended.size() != (passedOn ? 1 : 0)) return Failed;
      const pid_t leaver = *text::toNumber<pid_t>(children.at(0));
      if (!eventually([&] { return catches(leaver, SIGUSR1); })) return Failed;
      // Somebody else makes them end.
      ::kill(reaper, SIGKILL);
      if (passedOn) ::kill(parent, SIGKILL);
      if (!eventually([&] { return madeToEnd(reaper) && (!passedOn || madeToEnd(parent)); })) return Failed;
      const std::string ids = text::cat(reaper, ' ', leaver, passedOn ? text::cat(' ', parent, ' ', ended.at(0)) : "");
      return endOnceTraced(ready, ids, child);
    });
    const fs::path said = folder.path() / "said";
    const bool heldThrough = [&] {
      const auto pids = wordsOnceWritten(ready, passedOn ? 4 : 2);
      if (pids.size() != (passedOn ? 4 : 2)) return false;
      const pid_t reaper = *text::toNumber<pid_t>(pids.at(0)), leaver = *text::toNumber<pid_t>(pids.at(1));
      // The second walk after it read /proc: the first walk opened the reaper, the reaper again for its children, and
      // the one that leaves; with the other, that one too, before the reaper's children, and then it and its child.
      const InjectedFaults stop(
          {"-e", "trace=pidfd_open", "-e", text::cat("inject=pidfd_open:signal=SIGSTOP:when=", heldAt)}, daemon, said);
      fs::remove(ready);
      if (!eventually([&] { return readFile(said).find("--- stopped by SIGSTOP ---") != std::string::npos; }))
        return false;
      if (!std::regex_search(readFile(said),
                             std::regex(text::cat("pidfd_open\\(", reaper, ", 0\\) += [0-9]+\n--- SIGSTOP"))))
        return false;
      if (passedOn) {
        // The other held process goes, and its ended child comes to the walker.
        other.letGo();
        const pid_t passed = *text::toNumber<pid_t>(pids.at(3));
        if (!eventually([&] {
              const auto fields = statFields(passed);
              return fields && statField(*fields, kParentField) == static_cast<std::uint64_t>(daemon);
            })) {
          return false;
        }
      }
      ::kill(leaver, SIGUSR1);
      // It has been reaped, and its child has come to the held reaper.
      const bool moved = eventually([&] {
        const auto pid = text::toNumber<pid_t>(text::trim(readFileIfThere(child).value_or("")));
        const auto fields = pid ? statFields(*pid) : std::nullopt;
        return fields && statField(*fields, kParentField) == static_cast<std::uint64_t>(reaper) && !statFields(leaver);
      });
      ::kill(daemon, SIGCONT);
      return moved;
    }();
    EXPECT_TRUE(heldThrough) << what << ": " << readFileIfThere(said).value_or("");
    ::kill(daemon, SIGCONT);
    const int outcome = waitFor(daemon);
    EXPECT_EQ(outcome, AllEnded) << what;
    ::kill(-daemon, SIGKILL);
    held.letGo();
    other.letGo();
  }
}
