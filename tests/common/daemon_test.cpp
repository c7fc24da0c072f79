/*
 * Checks that reapChild collects ended children without waiting for a live one, keeps errno, and
 * leaves a child alone while SIGCHLD is held.
 */
#include "common/daemon.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "common/held_signals.h"
#include "common/process.h"

namespace {

TEST(Daemon, OneSignalReapsEveryEndedChildAndWaitsForNoOther) {
  ChildProcess running({.arguments = {"sleep", "600"}});
  const pid_t ended[] = {spawn({.arguments = {"true"}}), spawn({.arguments = {"true"}})};
  siginfo_t info{};
  // WNOWAIT leaves each ended child unreaped, so both await the single call below.
  for (const pid_t child : ended) ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);

  reapChild(SIGCHLD);
  for (const pid_t child : ended) EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_TRUE(running.running());

  running.stop(SIGKILL);
  errno = EDOM;
  reapChild(SIGCHLD);
  EXPECT_EQ(errno, EDOM);
}

TEST(Daemon, AChildThatIsWaitedForKeepsItsStatusFromTheReaper) {
  const auto previous = std::signal(SIGCHLD, reapChild);
  {
    // Unheld, SIGCHLD could run reapChild first, and waitpid would return -1 for want of a child.
    const HeldSignals reaper{SIGCHLD};
    const pid_t child = spawn({.arguments = {"true"}});
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
  }
  std::signal(SIGCHLD, previous);
}

}  // namespace
