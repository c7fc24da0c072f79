#include "tools/holdbuilds/install.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/held_signals.h"
#include "common/options/tool.h"
#include "common/options/tool_failure.h"
#include "common/process_tree.h"
#include "common/text.h"
#include "tools/holdbuilds/hold_builds.h"
#include "tools/holdbuilds/release_links.h"
#include "tools/holdbuilds/what_is_left.h"

namespace {

/// What the holder is sent by the kernel when install ends (PR_SET_PDEATHSIG).
constexpr int kInstallEnded = SIGUSR2;

/// How long what a step leaves may run on once the step, or the holder, has ended, before it is made to end.
constexpr auto kLeftPatience = std::chrono::seconds(30);

/// The signals as install found them, which both of its processes share: those that it takes as interrupts, every
/// signal whose default ends a program but those that it was started to ignore or hold, and the mask with which the
/// steps start. What install was started to ignore stays so in both processes and in the steps, which inherit it.
struct StartingSignals {
  sigset_t interrupts;
  sigset_t mask;
};

bool isIn(const sigset_t& signals, int number) { return ::sigismember(&signals, number) == 1; }

std::string interrupted(int signal) { return text::cat("interrupted by ", signalName(signal)); }

/// Waits for what the steps left, `patience` at most, then ends it, and names what not even that ended.
void endWhatIsLeft(std::chrono::seconds patience, const std::set<pid_t>& kept = {}) {
  if (const auto left = awaitWhatIsLeft(patience, kept); !left.empty()) {
    tool::say("install: ", text::join(left, ", "), " of what install started did not end when killed; left");
  }
}

/// The holder's signals, taken by a thread of their own, which does what the moment asks: while it holds, before
/// anything changes, an interrupt or install's end ends the holder at once, as `ended` says; during a step, each goes
/// on to the step (install's end as SIGTERM), which ends as its traps say; otherwise each is only noted.
class Signals {
 public:
  /// Says why the holder ends while it holds, for an interrupt or for install's end (0), and ends it.
  using Ended = std::function<void(int interrupt)>;

  Signals(const StartingSignals& starting, pid_t install, Ended ended)
      : interrupts_(starting.interrupts), taken_(starting.interrupts), install_(install), ended_(std::move(ended)) {
    // Taken also where install was started to ignore it: the kernel sends it, and only then is it ignored.
    ::sigaddset(&taken_, kInstallEnded);
    std::thread([this] { watch(); }).detach();
  }

  /// As a step is about to start: what comes from then on goes on to it once it has.
  void stepStarting() { to(Moment::InAStep, 0); }
  void stepStarted(pid_t step) { to(Moment::InAStep, step); }
  /// Once the step has ended, before it is reaped and its id may go to another process.
  void noting() { to(Moment::Noting, 0); }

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
  enum class Moment { Holding, InAStep, Noting };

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
      if (::sigwait(&taken_, &signal) != 0) continue;
      const std::lock_guard guard(mutex_);
      // The kernel sends it once install has ended, and install is then no longer the parent; from anyone else it is
      // an interrupt, unless install was started to ignore it.
      const bool installEnded = signal == kInstallEnded && ::getppid() != install_;
      if (installEnded) {
        installEnded_ = true;
      } else if (!isIn(interrupts_, signal)) {
        continue;
      } else if (interrupt_ == 0) {
        interrupt_ = signal;
      }
      switch (moment_) {
        case Moment::Holding: ended_(installEnded ? 0 : signal); ::_exit(EXIT_FAILURE);
        case Moment::InAStep:
          if (step_ > 0) ::kill(step_, installEnded ? SIGTERM : signal);
          break;
        case Moment::Noting: break;
      }
    }
  }

  const sigset_t interrupts_;
  sigset_t taken_;
  const pid_t install_;
  const Ended ended_;
  std::mutex mutex_;
  Moment moment_ = Moment::Holding;
  pid_t step_ = 0;
  int interrupt_ = 0;
  bool installEnded_ = false;
};

/// One of install's steps, by the word that chooses it, and what install says where it fails.
struct Step {
  std::string_view word;
  std::string_view failed;
};

constexpr Step kPrepare{"prepare", "the new release could not be prepared"};
constexpr Step kBringUp{"bring-up", "the repository could not be brought up"};

/// Why the install stops, and its status then.
struct Stop {
  std::string reason;
  int status;
};

bool succeeded(const siginfo_t& end) { return end.si_code == CLD_EXITED && end.si_status == 0; }

/// The holder at work: what it holds, what it has heard, and what it says.
class Holder {
 public:
  Holder(const InstallRun& run, pid_t install, const StartingSignals& starting, Signals& signals, Hold& hold)
      : run_(run), install_(install), starting_(starting), signals_(signals), hold_(hold) {}

  int install() {
    std::error_code missing;
    const bool releasesMade = !std::filesystem::exists(std::filesystem::symlink_status(home() / "releases", missing));
    // The step copies what the switch renames: one list of folders serves both.
    std::vector<std::string> prepare = {run_.release.stage.native(), run_.release.release};
    for (const auto& folder : foldersToSwitch(run_.release.stage)) prepare.push_back(folder.native());
    const siginfo_t prepared = step(kPrepare, prepare);
    auto stop = stopAfter(kPrepare, prepared);
    if (!stop && signals_.interrupt() != 0) stop = Stop{interrupted(signals_.interrupt()), 128 + signals_.interrupt()};
    if (stop) {
      removeCopies(run_.release, releasesMade);
      return say(*stop, "only folders and accounts have been added");
    }
    // The releases in use before stay, for a program that started as its link was replaced.
    std::set<std::string> kept = releasesInUse(home());
    kept.insert(run_.release.release);
    if (const int status = switchToTheRelease(); status != 0) return status;
    const siginfo_t upgraded = step(kBringUp, {});
    if (const auto stopped = stopAfter(kBringUp, upgraded)) {
      return say(*stopped, succeeded(upgraded) ? "the repository is brought up to the new programs"
                           : upgraded.si_code == CLD_EXITED
                               ? "the repository is not brought up to the new programs yet"
                               : "the repository may not be brought up to the new programs");
    }
    // Nothing may come between the last step and the word.
    if (const int interrupt = signals_.interrupt(); interrupt != 0) {
      tool::say("install: ", interrupted(interrupt),
                " once the repository was brought up to the new programs; the installation is complete: ", links());
      return 128 + interrupt;
    }
    std::cout << "Installed in " << home().native() << '.' << std::endl;
    return cleanUp(kept);
  }

 private:
  const std::filesystem::path& home() const { return run_.release.home; }
  std::string links() const { return whatTheLinksShow(home(), run_.release.release); }

  /// Why nothing more may change: install has ended, or a helper has.
  std::optional<std::string> reasonToStop() {
    // Asked of the kernel too: the signal that tells it is taken by another thread, which may come to it only after
    // some more renames.
    if (signals_.installHasEnded() || ::getppid() != install_) return "install has ended, and the hold with it";
    if (!helperEnded_) helperEnded_ = hold_.helperHasEnded();
    return helperEnded_;
  }

  /// Says why it stopped, what it left and what the links show, as the last line: nothing changes after it.
  int say(const Stop& stop, std::string_view left) const {
    tool::say("install: ", stop.reason, "; ", left, "; ", links(), "; run install again");
    return stop.status;
  }

  std::string nameOf(const Step& step) const {
    return text::cat(std::filesystem::path(run_.steps).filename().native(), ' ', step.word);
  }

  /// The interrupt that ended the step by itself, as the holder may not have heard it: 0 for none.
  int interruptOf(const siginfo_t& end) const {
    const int signal = end.si_code == CLD_EXITED ? end.si_status - 128 : end.si_status;
    return signal > 0 && isIn(starting_.interrupts, signal) ? signal : 0;
  }

  /// Why the install stops once the step has ended so: the hold has ended, an interrupt has stopped the step, or it has
  /// failed, after its own words. Nothing where it goes on.
  std::optional<Stop> stopAfter(const Step& step, const siginfo_t& end) {
    if (const auto reason = reasonToStop()) return Stop{*reason, EXIT_FAILURE};
    if (succeeded(end)) return std::nullopt;
    const int interrupt = signals_.interrupt() != 0 ? signals_.interrupt() : interruptOf(end);
    if (interrupt != 0) return Stop{interrupted(interrupt), 128 + interrupt};
    if (end.si_code == CLD_EXITED) return Stop{std::string(step.failed), EXIT_FAILURE};
    return Stop{text::cat(nameOf(step), ' ', howItEnded(end)), EXIT_FAILURE};
  }

  /// Runs `STEPS WORD ARGUMENTS...`, which says itself why it fails, and returns how it ended once what it left has
  /// ended too.
  siginfo_t step(const Step& which, const std::vector<std::string>& arguments) {
    const std::string name = nameOf(which);
    std::vector<std::string> words = {run_.steps, std::string(which.word)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t holder = ::getpid();
    std::cout.flush();
    signals_.stepStarting();
    const pid_t child = ::fork();
    if (child < 0) throwSystemError("cannot start " + name);
    if (child == 0) {
      // A step ends with the hold, however the hold ends, as its traps say: it is all that it guards.
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != holder) ::_exit(EXIT_FAILURE);
      ::pthread_sigmask(SIG_SETMASK, &starting_.mask, nullptr);
      ::execv(argv[0], argv.data());
      tool::say("install: cannot start ", name, ": ", std::strerror(errno));
      ::_exit(EXIT_FAILURE);
    }
    signals_.stepStarted(child);
    const siginfo_t end = awaitStep(child, name);
    // What it left runs under the hold, and may change what the holder changes next: it ends first, and at once where
    // the hold has ended.
    std::set<pid_t> helpers;
    for (const auto& [helper, folders] : hold_.helpers) helpers.insert(helper);
    endWhatIsLeft(reasonToStop() ? std::chrono::seconds(0) : kLeftPatience, helpers);
    return end;
  }

  siginfo_t awaitStep(pid_t step, const std::string& name) {
    for (;;) {
      siginfo_t end{};
      if (TEMP_FAILURE_RETRY(::waitid(P_ALL, 0, &end, WEXITED | WNOWAIT)) != 0) {
        throwSystemError("cannot wait for " + name);
      }
      if (end.si_pid == step) signals_.noting();
      siginfo_t reaped{};
      if (TEMP_FAILURE_RETRY(::waitid(P_PID, end.si_pid, &reaped, WEXITED)) != 0) {
        throwSystemError("cannot wait for " + name);
      }
      if (end.si_pid == step) return end;
      // A helper that ends lets builds of its jobs start: the step is asked to end.
      if (hold_.isHelper(end.si_pid) && !helperEnded_) {
        helperEnded_ = text::cat("the process that held ", hold_.helpers.at(end.si_pid).folders(), ' ', howItEnded(end),
                                 ", so that builds of those jobs may start");
        ::kill(step, SIGTERM);
      }
    }
  }

  int switchToTheRelease() {
    try {
      switchRelease(run_.release, [this] { return reasonToStop(); });
    } catch (const SwitchStopped& stopped) {
      tool::say("install: ", stopped.what(), "; ", links(), "; run install again");
      return EXIT_FAILURE;
    }
    if (const int interrupt = signals_.interrupt(); interrupt != 0) {
      return say({text::cat(interrupted(interrupt), " during the switch, which went on to its end"), 128 + interrupt},
                 "the repository is not brought up to the new programs yet");
    }
    if (!isAllOf(home(), run_.release.release)) {
      tool::say("install: the switch has ended, and yet ", links(), "; run install again");
      return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
  }

  /// The clean-up, once the installation is whole: what it cannot remove is named, and stays for the next install,
  /// and so does what is left where an interrupt or the hold's end stops it, between two files.
  int cleanUp(const std::set<std::string>& kept) {
    int status = EXIT_FAILURE;
    const auto stop = [&]() -> std::optional<std::string> {
      if (auto reason = reasonToStop()) return reason;
      const int interrupt = signals_.interrupt();
      if (interrupt == 0) return std::nullopt;
      status = 128 + interrupt;
      return interrupted(interrupt);
    };
    try {
      removeOlderReleases(run_.release, kept, stop);
    } catch (const SwitchStopped& stopped) {
      return say({stopped.what(), status},
                 "the installation is whole and its repository brought up, and only older releases are left to remove");
    }
    // One that came as the last file went is told all the same.
    if (const int interrupt = signals_.interrupt(); interrupt != 0) {
      tool::say("install: ", interrupted(interrupt), " as the older releases were removed, which are all gone; ",
                links());
      return 128 + interrupt;
    }
    return EXIT_SUCCESS;
  }

  const InstallRun& run_;
  const pid_t install_;
  const StartingSignals& starting_;
  Signals& signals_;
  Hold& hold_;
  std::optional<std::string> helperEnded_;
};

/// The holder's life, as its status.
int hold(const InstallRun& run, pid_t install, const StartingSignals& starting) {
  // Without it, the hold would outlive install, and hold up every build.
  if (::prctl(PR_SET_PDEATHSIG, kInstallEnded) != 0) {
    tool::say("install: holdbuilds cannot end with install, which the kernel refuses it (prctl(PR_SET_PDEATHSIG): ",
              std::strerror(errno), "); nothing has been changed");
    return EXIT_FAILURE;
  }
  if (::getppid() != install) return EXIT_FAILURE;
  try {
    // What a step leaves comes to the holder, which lets it end before it goes on.
    adoptOrphans();
    // Its thread takes signals until the holder's very end, past this function's.
    Signals& signals = *new Signals(starting, install, [&run](int interrupt) {
      tool::say("install: ", interrupt == 0 ? "install has ended, and the hold with it" : interrupted(interrupt),
                "; nothing has been changed; ", whatTheLinksShow(run.release.home, run.release.release),
                "; run install again");
      ::_exit(interrupt == 0 ? EXIT_FAILURE : 128 + interrupt);
    });
    Hold held = holdTheInstallation(run.lock);
    return Holder(run, install, starting, signals, held).install();
  } catch (const ToolFailure& failure) {
    tool::say(failure.what());
  } catch (const std::exception& error) {
    tool::say("install: ", error.what());
  }
  return EXIT_FAILURE;
}

/// Waits for the holder's end, and passes on to it each interrupt that comes meanwhile: until it is reaped, its id is
/// its own.
siginfo_t awaitTheHolder(pid_t holder, const sigset_t& interrupts) {
  sigset_t awaited = interrupts;
  ::sigaddset(&awaited, SIGCHLD);
  for (;;) {
    siginfo_t end{};
    if (TEMP_FAILURE_RETRY(::waitid(P_PID, holder, &end, WEXITED | WNOHANG)) != 0) {
      throwSystemError("cannot wait for holdbuilds");
    }
    if (end.si_pid == holder) return end;
    const int signal = TEMP_FAILURE_RETRY(::sigwaitinfo(&awaited, nullptr));
    if (signal > 0 && signal != SIGCHLD) ::kill(holder, signal);
  }
}

}  // namespace

int runInstall(const InstallRun& run) {
  try {
    adoptOrphans();
  } catch (const std::system_error& error) {
    tool::fail("install: ", error.what(), "; nothing has been changed");
  }
  // Held from here on, so that none that comes ends install before it has passed it on; the holder takes them in its
  // own way, and a step starts with the mask that install was given.
  StartingSignals starting{.interrupts = notSetAside(endingSignals()), .mask = {}};
  sigset_t taken = starting.interrupts;
  ::sigaddset(&taken, SIGCHLD);
  ::sigaddset(&taken, kInstallEnded);
  ::pthread_sigmask(SIG_BLOCK, &taken, &starting.mask);
  const pid_t install = ::getpid();
  std::cout.flush();
  std::fflush(stderr);
  const pid_t holder = ::fork();
  if (holder < 0) throwSystemError("cannot start holdbuilds");
  if (holder == 0) {
    const int status = hold(run, install, starting);
    std::cout.flush();
    ::_exit(status);
  }
  // The holder and the steps hold the lock of the installation, and let it go as they end: a second install then
  // passes the gate and finds the lock free at once.
  ::close(run.lock);
  const siginfo_t end = awaitTheHolder(holder, starting.interrupts);
  endWhatIsLeft(kLeftPatience);
  if (end.si_code == CLD_EXITED) return end.si_status;
  tool::say("install: holdbuilds, which held the builds and switched to the new release, ", howItEnded(end), "; ",
            whatTheLinksShow(run.release.home, run.release.release), "; run install again");
  return EXIT_FAILURE;
}
