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
// ends, also one sent before the hold, and one that a write of the program's own raised, to a reader that had gone,
// before the hold or during it, neither counts as come nor ends it, also beside one that was sent. A program that
// ignores SIGPIPE goes on ignoring it. Each in a child that holds SIGPIPE first, as that library does, and tells
// whether one came.
TEST(HeldSignals, OnlyASigpipeThatAnotherProcessSentEndsTheProgramAsTheHoldEnds) {
  enum class When { Never, BeforeTheHold, DuringIt };
  struct Row {
    const char* name;
    When raised;
    When sent;
    bool ignored = false;
  };
  for (const auto& [name, raised, sent, ignored] :
       {Row{"sent", When::Never, When::DuringIt}, Row{"sent before", When::Never, When::BeforeTheHold},
        Row{"raised before", When::BeforeTheHold, When::Never},
        Row{"raised before and sent", When::BeforeTheHold, When::DuringIt},
        Row{"raised during", When::DuringIt, When::Never},
        Row{"raised during and sent", When::DuringIt, When::DuringIt},
        Row{"ignored and sent", When::Never, When::DuringIt, true}}) {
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
      // The test sends it, if it does, between the two.
      const auto meet = [&] {
        char byte = 0;
        if (::write(holding[1], "h", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(3);
      };
      if (raised == When::BeforeTheHold && ::write(gone[1], "x", 1) >= 0) ::_exit(3);
      if (sent == When::BeforeTheHold) meet();
      bool came = false;
      {
        const HeldSignals held(endingSignals());
        if (raised == When::DuringIt && ::write(gone[1], "x", 1) >= 0) ::_exit(3);
        if (sent != When::BeforeTheHold) meet();
        came = held.anyCame();
      }
      ::_exit(came ? 1 : 0);
    }
    char byte = 0;
    ASSERT_EQ(::read(holding[0], &byte, 1), 1);
    if (sent != When::Never) ::kill(child, SIGPIPE);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    for (const int end : {holding[0], holding[1], go[0], go[1]}) ::close(end);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (sent != When::Never && !ignored) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
}
