#include "common/held_signals.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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
