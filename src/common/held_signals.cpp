#include "common/held_signals.h"

HeldSignals::HeldSignals(std::initializer_list<int> numbers) {
  sigset_t held;
  ::sigemptyset(&held);
  for (const int number : numbers) ::sigaddset(&held, number);
  ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

HeldSignals::~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

PipeSignalIgnored::PipeSignalIgnored() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  ::sigemptyset(&ignored.sa_mask);
  ::sigaction(SIGPIPE, &ignored, &previous_);
}

// A SIGPIPE that came meanwhile was discarded as it came, so none is left to take effect.
PipeSignalIgnored::~PipeSignalIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }
