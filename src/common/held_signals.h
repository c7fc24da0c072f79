// Signals held back for a moment in which they would do harm: those that end a program where it stands, from a commit
// until the line that tells of it, so that a Ctrl-C in a long sync neither loses what was stored nor makes it read as
// lost; SIGCHLD while a child is waited for, so that a daemon's reaper does not take its status.
#pragma once

#include <signal.h>

#include <initializer_list>

/// Holds the signals back. What comes meanwhile takes effect as the hold ends, as it would have then: a program that
/// ends by it still ends with the signal's status, and one that ignores it goes on. The mask is the calling thread's,
/// so this is for a program of one thread, to which every signal sent to the process goes.
class HeldSignals {
 public:
  explicit HeldSignals(std::initializer_list<int> numbers);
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
