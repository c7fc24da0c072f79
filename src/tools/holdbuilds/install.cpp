#include "tools/holdbuilds/install.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/options/tool.h"
#include "common/options/tool_failure.h"
#include "common/text.h"
#include "tools/holdbuilds/hold_builds.h"
#include "tools/holdbuilds/release_links.h"

namespace {

/// What the holder is sent by the kernel when install ends (PR_SET_PDEATHSIG).
constexpr int kInstallEnded = SIGUSR2;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

/// How long install waits for what the steps leave once the holder has ended, before it kills it.
constexpr auto kLeftPatience = std::chrono::seconds(30);

sigset_t signalsOf(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) sigaddset(&set, signal);
  return set;
}

const sigset_t kHeld = signalsOf({SIGINT, SIGTERM, SIGHUP, kInstallEnded});

/// The holder's signals, taken by a thread of their own, which does what the moment asks: before anything changes,
/// an interrupt or install's end ends the holder at once; during a step, each goes on to the step (install's end as
/// SIGTERM), which ends as its traps say; during the switch, each is only noted.
class Signals {
 public:
  enum class Moment { Holding, InAStep, Switching };

  Signals() {
    std::thread([this] { watch(); }).detach();
  }

  void stepStarted(pid_t step) { to(Moment::InAStep, step); }
  void switching() { to(Moment::Switching, 0); }

  /// The first interrupt that came, or 0.
  int interrupt() {
    const std::lock_guard guard(mutex_);
    return interrupt_;
  }
  bool installHasEnded() {
    const std::lock_guard guard(mutex_);
    return installEnded_;
  }

 private:
  void to(Moment moment, pid_t step) {
    const std::lock_guard guard(mutex_);
    moment_ = moment;
    step_ = step;
    // What came as the step started, before it could be passed on.
    if (step_ > 0 && installEnded_) ::kill(step_, SIGTERM);
    if (step_ > 0 && interrupt_ != 0) ::kill(step_, interrupt_);
  }

  [[noreturn]] void watch() {
    for (;;) {
      int signal = 0;
      if (::sigwait(&kHeld, &signal) != 0) continue;
      const std::lock_guard guard(mutex_);
      if (signal == kInstallEnded)
        installEnded_ = true;
      else if (interrupt_ == 0)
        interrupt_ = signal;
      switch (moment_) {
        case Moment::Holding: ::_exit(signal == kInstallEnded ? EXIT_FAILURE : 128 + signal);
        case Moment::InAStep:
          if (step_ > 0) ::kill(step_, signal == kInstallEnded ? SIGTERM : signal);
          break;
        case Moment::Switching: break;
      }
    }
  }

  std::mutex mutex_;
  Moment moment_ = Moment::Holding;
  pid_t step_ = 0;
  int interrupt_ = 0;
  bool installEnded_ = false;
};

/// The holder at work: what it holds, what it has heard, and what it says.
class Holder {
 public:
  Holder(const InstallRun& run, pid_t install, Signals& signals, Hold& hold)
      : run_(run), install_(install), signals_(signals), hold_(hold) {}

  int install() {
    // The step copies what the switch renames: one list of folders serves both.
    std::vector<std::string> prepare = {"prepare", run_.release.stage.native(), run_.release.release};
    for (const auto& folder : foldersToSwitch(run_.release.stage)) prepare.push_back(folder.native());
    if (const int status = step(prepare); status != 0) return status;
    if (const int status = switchToTheRelease(); status != 0) return status;
    if (const int status = step({"bring-up"}); status != 0) return status;
    // Nothing may come between the last step and the word.
    signals_.switching();
    if (const auto reason = reasonToStop()) return stopped(*reason, "the repository is brought up to the new programs");
    std::cout << "Installed in " << home().native() << '.' << std::endl;
    return EXIT_SUCCESS;
  }

 private:
  const std::filesystem::path& home() const { return run_.release.home; }

  /// Why nothing more may change: install has ended, or a helper has.
  std::optional<std::string> reasonToStop() {
    // Asked of the kernel too: the signal that tells it is taken by another thread, which may come to it only after
    // some more renames.
    if (signals_.installHasEnded() || ::getppid() != install_) return "install has ended, and the hold with it";
    if (!helperEnded_) helperEnded_ = hold_.helperHasEnded();
    return helperEnded_;
  }

  /// Says why it stopped and what the links show, as the last line: nothing changes after it.
  int stopped(const std::string& reason, const std::string& left) {
    tool::say("install: ", reason, "; ", left, "; ", whatTheLinksShow(home(), run_.release.release),
              "; run install again");
    return EXIT_FAILURE;
  }

  /// Runs `STEPS ARGUMENTS...`, which says itself why it fails, and returns how it ended as install's status.
  int step(const std::vector<std::string>& arguments) {
    const std::string name = text::cat(run_.steps, ' ', arguments.front());
    std::vector<std::string> words = {run_.steps};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t holder = ::getpid();
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0) throwSystemError("cannot start " + name);
    if (child == 0) {
      // A step ends with the hold, however the hold ends, as its traps say: it is all that it guards.
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != holder) ::_exit(EXIT_FAILURE);
      ::pthread_sigmask(SIG_UNBLOCK, &kHeld, nullptr);
      ::execv(argv[0], argv.data());
      tool::say("install: cannot start ", name, ": ", std::strerror(errno));
      ::_exit(EXIT_FAILURE);
    }
    signals_.stepStarted(child);
    siginfo_t end{};
    for (;;) {
      if (TEMP_FAILURE_RETRY(::waitid(P_ALL, 0, &end, WEXITED)) != 0) throwSystemError("cannot wait for " + name);
      if (end.si_pid == child) break;
      // A helper that ends lets builds of its jobs start: the step is asked to end.
      if (hold_.isHelper(end.si_pid) && !helperEnded_) {
        helperEnded_ = text::cat("the process that held ", hold_.helpers.at(end.si_pid).folders(), ' ', howItEnded(end),
                                 ", so that builds of those jobs may start");
        ::kill(child, SIGTERM);
      }
    }
    signals_.switching();
    const bool first = arguments.front() == "prepare";
    if (const auto reason = reasonToStop()) {
      if (first) removeCopies(run_.release);
      return stopped(*reason, first ? "only folders and accounts have been added"
                                    : "the repository may not be brought up to the new programs");
    }
    if (const int interrupt = signals_.interrupt(); interrupt != 0) {
      if (first) removeCopies(run_.release);
      return 128 + interrupt;
    }
    if (end.si_code == CLD_EXITED) {
      // A step that an interrupt ended says so, with the interrupt's status, as the shell gives it.
      if (std::ranges::find(kInterrupts, end.si_status - 128) != std::end(kInterrupts)) return end.si_status;
      return end.si_status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (first) removeCopies(run_.release);
    return stopped(text::cat(name, ' ', howItEnded(end)),
                   first ? "only folders and accounts have been added"
                         : "the repository may not be brought up to the new programs");
  }

  int switchToTheRelease() {
    const auto stop = [this] { return reasonToStop(); };
    try {
      switchRelease(run_.release, stop);
    } catch (const SwitchStopped& stopped) {
      tool::say("install: ", stopped.what(), "; ", whatTheLinksShow(home(), run_.release.release),
                "; run install again");
      return EXIT_FAILURE;
    }
    const std::string links = whatTheLinksShow(home(), run_.release.release);
    if (const int interrupt = signals_.interrupt(); interrupt != 0) {
      tool::say("install: interrupted during the switch, which went on to its end; ", links,
                "; the repository is not brought up to them yet, so run install again");
      return 128 + interrupt;
    }
    if (!isAllOf(home(), run_.release.release)) {
      tool::say("install: the switch has ended, and yet ", links, "; run install again");
      return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
  }

  const InstallRun& run_;
  const pid_t install_;
  Signals& signals_;
  Hold& hold_;
  std::optional<std::string> helperEnded_;
};

/// The holder's life, as its status.
int hold(const InstallRun& run, pid_t install) {
  // Without it, the hold would outlive install, and hold up every build.
  if (::prctl(PR_SET_PDEATHSIG, kInstallEnded) != 0) {
    tool::say("install: holdbuilds cannot end with install, which the kernel refuses it (prctl(PR_SET_PDEATHSIG): ",
              std::strerror(errno), "); nothing has been changed");
    return EXIT_FAILURE;
  }
  if (::getppid() != install) return EXIT_FAILURE;
  try {
    // Its thread takes signals until the holder's very end, past this function's.
    Signals& signals = *new Signals;
    Hold held = holdTheInstallation(run.lock);
    return Holder(run, install, signals, held).install();
  } catch (const ToolFailure& failure) {
    tool::say(failure.what());
  } catch (const std::exception& error) {
    tool::say("install: ", error.what());
  }
  return EXIT_FAILURE;
}

volatile sig_atomic_t theHolder = 0;

void passOn(int signal) {
  if (theHolder > 0) ::kill(theHolder, signal);
}

/// The processes that install has adopted, which the steps left: install reaps them, and so they are its children.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  try {
    for (const auto& word : text::split(readFile(text::cat("/proc/self/task/", ::getpid(), "/children")), ' ')) {
      if (const auto child = text::toNumber<pid_t>(word)) found.push_back(*child);
    }
  } catch (const std::system_error&) {
  }
  return found;
}

/// Waits for what the steps left, once the holder has ended, so that install ends only once nothing that it started
/// runs: what has not ended by the bound is killed, and what not even that ends within another is named and left.
void endWhatIsLeft() {
  auto deadline = std::chrono::steady_clock::now() + kLeftPatience;
  bool killed = false;
  for (;;) {
    siginfo_t end{};
    if (::waitid(P_ALL, 0, &end, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (end.si_pid != 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      if (killed) {
        tool::say("install: ", text::join(children(), ", "), " of what install started did not end when killed; left");
        return;
      }
      for (const pid_t child : children()) ::kill(child, SIGKILL);
      killed = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace

int runInstall(const InstallRun& run) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    tool::fail("install: cannot adopt what its steps leave, which the kernel refuses (prctl(PR_SET_CHILD_SUBREAPER): ",
               std::strerror(errno), "); nothing has been changed");
  }
  // Held until install passes them on, so that none that comes meanwhile ends it.
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &kHeld, &before);
  const pid_t install = ::getpid();
  std::cout.flush();
  std::fflush(stderr);
  const pid_t holder = ::fork();
  if (holder < 0) throwSystemError("cannot start holdbuilds");
  if (holder == 0) {
    const int status = hold(run, install);
    std::cout.flush();
    ::_exit(status);
  }
  theHolder = holder;
  // The holder and the steps hold the lock of the installation, and let it go as they end: a second install then
  // passes the gate and finds the lock free at once.
  ::close(run.lock);
  struct sigaction passing {};
  passing.sa_handler = passOn;
  sigemptyset(&passing.sa_mask);
  passing.sa_flags = SA_RESTART;
  for (const int signal : kInterrupts) ::sigaction(signal, &passing, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  siginfo_t end{};
  while (::waitid(P_PID, holder, &end, WEXITED) != 0) {
    if (errno != EINTR) throwSystemError("cannot wait for holdbuilds");
  }
  theHolder = 0;
  endWhatIsLeft();
  if (end.si_code == CLD_EXITED) return end.si_status;
  tool::say("install: holdbuilds, which held the builds and switched to the new release, ", howItEnded(end), "; ",
            whatTheLinksShow(run.release.home, run.release.release), "; run install again");
  return EXIT_FAILURE;
}
