#include "common/held_signals.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

// A write to a descriptor that is not open fails at once, also where the descriptor by which the write hears of the
// signals would take that number and wait for a reader that it never has. Run in a child, so that a wait without end
// is cut short.
TEST(HeldSignals, AWriteToADescriptorThatIsNotOpenFailsAtOnce) {
  const int lowest = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr unsigned kSecondsAtMost = 10;
    ::alarm(kSecondsAtMost);
    HeldSignals held{SIGUSR1};
    ::_exit(held.write(lowest, "id\n", std::chrono::seconds(1)) == EBADF ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A SIGPIPE that another process sends, which a library holds from the program's start, ends the program as the hold
// ends, and one that a write of the program's own raised, to a reader that had gone, before the hold or during it,
// neither counts as come nor ends it, also beside one that was sent. A program that ignores SIGPIPE goes on ignoring
// it. Each in a child that holds SIGPIPE first, as that library does, and tells whether one came.
TEST(HeldSignals, OnlyASigpipeThatAnotherProcessSentEndsTheProgramAsTheHoldEnds) {
  enum class Raised { No, BeforeTheHold, DuringIt };
  struct Row {
    const char* name;
    Raised raised;
    bool sent;
    bool ignored;
  };
  for (const auto& [name, raised, sent, ignored] :
       {Row{"sent", Raised::No, true, false}, Row{"raised before", Raised::BeforeTheHold, false, false},
        Row{"raised before and sent", Raised::BeforeTheHold, true, false},
        Row{"raised during", Raised::DuringIt, false, false},
        Row{"raised during and sent", Raised::DuringIt, true, false},
        Row{"ignored and sent", Raised::No, true, true}}) {
    SCOPED_TRACE(name);
    int holding[2], go[2];
    ASSERT_EQ(::pipe(holding), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      constexpr unsigned kSecondsAtMost = 10;
      ::alarm(kSecondsAtMost);
      if (ignored) ::signal(SIGPIPE, SIG_IGN);
      sigset_t pipe;
      ::sigemptyset(&pipe);
      ::sigaddset(&pipe, SIGPIPE);
      ::sigprocmask(SIG_BLOCK, &pipe, nullptr);
      int gone[2];
      if (::pipe(gone) != 0) ::_exit(3);
      ::close(gone[0]);
      if (raised == Raised::BeforeTheHold && ::write(gone[1], "x", 1) >= 0) ::_exit(3);
      bool came = false;
      {
        const HeldSignals held(endingSignals());
        if (raised == Raised::DuringIt && ::write(gone[1], "x", 1) >= 0) ::_exit(3);
        char byte = 0;
        if (::write(holding[1], "h", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(3);
        came = held.anyCame();
      }
      ::_exit(came ? 1 : 0);
    }
    char byte = 0;
    ASSERT_EQ(::read(holding[0], &byte, 1), 1);
    if (sent) ::kill(child, SIGPIPE);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    for (const int end : {holding[0], holding[1], go[0], go[1]}) ::close(end);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (sent && !ignored) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}
