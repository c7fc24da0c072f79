#include "common/held_signals.h"

#include <initializer_list>

HeldSignals::HeldSignals() {
  sigset_t held;
  ::sigemptyset(&held);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&held, number);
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
