#include "common/held_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/text.h"

namespace {

using Clock = std::chrono::steady_clock;

/// How often a write looks for a signal where the kernel gives it no descriptor to be woken by, as when none is to
/// spare.
constexpr std::chrono::milliseconds kLookAgain{100};

constexpr timespec kNoWait{};

sigset_t only(int number) {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, number);
  return set;
}

/// Whether the set holds a signal. sigisemptyset(3) of this C library looks at the first 32 signals only, and so takes
/// a set of real-time ones for empty.
bool holdsAny(const sigset_t& set) {
  for (int number = 1; number < NSIG; ++number) {
    if (::sigismember(&set, number) == 1) return true;
  }
  return false;
}

/// How long poll(2) may wait: until the deadline, rounded up, so that it does not wake just before it.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

sigset_t endingSignals() {
  sigset_t ending;
  ::sigfillset(&ending);
  for (const int other : {SIGKILL, SIGCHLD, SIGURG, SIGWINCH, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
    ::sigdelset(&ending, other);
  }
  return ending;
}

// A real-time signal is named as kill -l names it: from the nearer end of their range.
std::string signalName(int number) {
  if (const char* name = sigabbrev_np(number)) return text::cat("SIG", name);
  if (number < SIGRTMIN || number > SIGRTMAX) return text::cat("signal ", number);
  if (number == SIGRTMIN) return "SIGRTMIN";
  if (number == SIGRTMAX) return "SIGRTMAX";
  if (number <= (SIGRTMIN + SIGRTMAX) / 2) return text::cat("SIGRTMIN+", number - SIGRTMIN);
  return text::cat("SIGRTMAX-", SIGRTMAX - number);
}

HeldSignals::HeldSignals(std::initializer_list<int> numbers)
    : HeldSignals([&] {
        sigset_t held;
        ::sigemptyset(&held);
        for (const int number : numbers) ::sigaddset(&held, number);
        return held;
      }()) {}

// SIGPIPE is held in every program from its start by a library that it links, as that library is loaded, so that a
// write to a reader that has gone fails rather than ends it; no caller's hold of it can be told from that one, and one
// sent by kill(2) asks the program to end as any other does.
sigset_t notSetAside(const sigset_t& signals) {
  sigset_t kept = signals;
  sigset_t held;
  ::sigprocmask(SIG_BLOCK, nullptr, &held);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    if ((number != SIGPIPE && ::sigismember(&held, number) == 1) ||
        (::sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)) {
      ::sigdelset(&kept, number);
    }
  }
  return kept;
}

// One that the program ignores or holds already is not held: it would have ended nothing here, so it waits as it did,
// or goes as it comes, and never counts as come.
HeldSignals::HeldSignals(const sigset_t& signals) : held_(notSetAside(signals)) {
  ::sigprocmask(SIG_BLOCK, nullptr, &previous_);
  ::sigemptyset(&added_);
  ::sigemptyset(&kept_);
  for (int number = 1; number < NSIG; ++number) {
    if (::sigismember(&held_, number) != 1) continue;
    ::sigaddset(::sigismember(&previous_, number) == 1 ? &kept_ : &added_, number);
  }
  ::sigprocmask(SIG_BLOCK, &added_, nullptr);
  forgetOwnPipes();
}

// The library's hold of SIGPIPE outlasts this one, so one that another process sent is let through for a moment as the
// hold ends, as the others are: else it would wait for ever, and the program end 0 as though nobody had asked it to
// end.
HeldSignals::~HeldSignals() {
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  if (!holdsAny(kept_)) return;
  forgetOwnPipes();
  ::sigprocmask(SIG_UNBLOCK, &kept_, nullptr);
  ::sigprocmask(SIG_BLOCK, &kept_, nullptr);
}

// A write to a reader that has gone raises SIGPIPE as from the program itself, and the library's hold swallows it: it
// asks nothing, before the hold or during it. One that another process sent waits on as it came, with its sender,
// which the kernel lets a program queue to itself alone.
void HeldSignals::forgetOwnPipes() const {
  if (::sigismember(&kept_, SIGPIPE) != 1) return;
  const sigset_t pipe = only(SIGPIPE);
  std::optional<siginfo_t> sent;
  for (siginfo_t came{}; ::sigtimedwait(&pipe, &came, &kNoWait) > 0;) {
    if (came.si_pid != ::getpid()) sent = came;
  }
  if (sent) ::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGPIPE, &*sent);
}

HeldSignals::LetThrough::LetThrough(const HeldSignals& hold) : hold_(hold) {
  ::sigprocmask(SIG_UNBLOCK, &hold_.added_, nullptr);
}

HeldSignals::LetThrough::~LetThrough() { ::sigprocmask(SIG_BLOCK, &hold_.added_, nullptr); }

bool HeldSignals::anyCame() const {
  forgetOwnPipes();
  sigset_t pending;
  ::sigpending(&pending);
  ::sigandset(&pending, &pending, &held_);
  return holdsAny(pending);
}

int HeldSignals::write(int descriptor, std::string_view bytes, std::chrono::milliseconds patience) {
  // Were it closed, its number would go to the descriptor made below, which is never writable.
  if (::fcntl(descriptor, F_GETFD) < 0) return errno;
  // Readable while one of the signals waits, which reading it would take: it is only polled.
  const FileDescriptor came(::signalfd(-1, &held_, SFD_CLOEXEC | SFD_NONBLOCK));
  std::optional<Clock::time_point> deadline;
  while (!bytes.empty()) {
    if (!deadline && anyCame()) deadline = Clock::now() + patience;
    pollfd ends[] = {{.fd = descriptor, .events = POLLOUT, .revents = 0},
                     {.fd = deadline ? -1 : came.get(), .events = POLLIN, .revents = 0}};
    const int wait = deadline ? millisecondsUntil(*deadline) : came ? -1 : static_cast<int>(kLookAgain.count());
    const int ready = ::poll(ends, 2, wait);
    if (ready < 0 && errno != EINTR) return errno;
    if (ready == 0 && deadline) return ETIMEDOUT;
    // An error or a hang-up is the write's to tell.
    if (ready <= 0 || ends[0].revents == 0) continue;
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno != EINTR && errno != EAGAIN) {
      const int error = errno;
      if (error == EPIPE) takeBack(only(SIGPIPE));
      return error;
    }
  }
  return 0;
}

void HeldSignals::forgetThoseThatCame() {
  while (takeBack(held_)) {
  }
}

bool HeldSignals::takeBack(const sigset_t& which) {
  sigset_t held;
  ::sigandset(&held, &which, &held_);
  return holdsAny(held) && ::sigtimedwait(&held, nullptr, &kNoWait) > 0;
}
