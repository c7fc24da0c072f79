// The signals that end a program where it stands, held back for a moment in which they would leave a false word: from
// a commit until the line that tells of it, so that a Ctrl-C in a long sync neither loses what was stored nor makes it
// read as lost.
#pragma once

#include <signal.h>

/// Holds SIGINT, SIGTERM and SIGHUP. What comes meanwhile takes effect as the hold ends, as it would have then: a
/// program that ends by it still ends with the signal's status, and one that ignores it goes on. The mask is the
/// calling thread's, so this is for a program of one thread, to which every signal sent to the process goes.
class HeldSignals {
 public:
  HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

 private:
  sigset_t previous_{};
};

/// Ignores SIGPIPE, so that a write to a reader that has gone fails with EPIPE, which the program can tell in its own
/// words, instead of ending it without one.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored();
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;
  ~PipeSignalIgnored();

 private:
  struct sigaction previous_ {};
};
