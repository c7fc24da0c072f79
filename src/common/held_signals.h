// Signals held back for a moment in which they would do harm: those that end a program where it stands, from a commit
// until the line that tells of it, so that a Ctrl-C in a long sync neither loses what was stored nor makes it read as
// lost; SIGCHLD while a child is waited for, so that a daemon's reaper does not take its status.
#pragma once

#include <signal.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

/// Every signal whose default action ends a program (signal(7)), and that a program can hold: all but SIGKILL, and
/// those that by default are ignored (SIGCHLD, SIGURG, SIGWINCH), stop the program (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU)
/// or let it go on (SIGCONT). The real-time signals are among them, but not signals 32 and 33, which the C library
/// keeps for itself and never lets a program hold. A fault of the program's own, such as a SIGSEGV of a bad address,
/// still ends it at once: the kernel lets no such signal wait.
sigset_t endingSignals();

/// A signal's name, as a program's words give it: "SIGHUP"; a real-time one, which has no name of its own, by its place
/// among them, "SIGRTMIN+3" or "SIGRTMAX-2".
std::string signalName(int number);

/// The signals of the set but those that the program ignores or holds already, as its caller may have started it: they
/// would end nothing here, so whatever takes signals in a way of its own leaves them as they came. SIGPIPE is set
/// aside only where it is ignored: a library holds it from every program's start.
sigset_t notSetAside(const sigset_t& signals);

/// Holds the signals back. What comes meanwhile takes effect as the hold ends, as it would have then: a program that
/// ends by it still ends with the signal's status, and one that handles it goes on. So does a SIGPIPE sent by kill(2),
/// which a library holds from the program's start, also one sent before the hold; one that a write of the program's
/// own raised, to a reader that had gone, is that library's to swallow, and never counts as come. A signal that the
/// program ignores or holds already as the hold begins, as its caller may have had it, is not the hold's: it goes as it
/// comes, or waits as it did, and never counts as come. The mask is the calling thread's, so this is for a program of
/// one thread, to which every signal sent to the process goes.
class HeldSignals {
 public:
  explicit HeldSignals(std::initializer_list<int> numbers);
  explicit HeldSignals(const sigset_t& signals);
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

  /// Lets the held signals take effect for as long as it lives, as they would without the hold: for a wait in which
  /// nothing that the hold guards has happened yet, such as a commit's wait for a lock.
  class LetThrough {
   public:
    explicit LetThrough(const HeldSignals& hold);
    LetThrough(const LetThrough&) = delete;
    LetThrough& operator=(const LetThrough&) = delete;
    ~LetThrough();

   private:
    const HeldSignals& hold_;
  };

  /// Whether one of the held signals has come, and waits for the hold's end.
  bool anyCame() const;

  /// Writes all the bytes to the descriptor, waiting for a reader that takes none as long as it lives, but for
  /// `patience` at most once a held signal has come: whoever sent it wants the program to end, not to wait. Returns 0,
  /// the errno of the write that failed, or ETIMEDOUT where the patience ran out. The SIGPIPE of a write to a reader
  /// that has gone, which a hold of the ending signals keeps, is taken back, since the failure is returned instead.
  int write(int descriptor, std::string_view bytes, std::chrono::milliseconds patience);

  /// Discards the held signals that have come: for a program that has answered them in its own way.
  void forgetThoseThatCame();

 private:
  /// Takes back the signal, if it has come and is held, without waiting; whether it had come.
  bool takeBack(const sigset_t& which);
  /// Takes back the SIGPIPEs of the program's own writes, where the library holds SIGPIPE.
  void forgetOwnPipes() const;

  /// The signals that count as come; what the hold adds of them to what was held before it, and what of them a library
  /// held already (SIGPIPE); and the mask before the hold.
  sigset_t held_{};
  sigset_t added_{};
  sigset_t kept_{};
  sigset_t previous_{};
};
