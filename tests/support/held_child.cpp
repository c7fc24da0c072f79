// held-child: a test program, with the main of every other, whose one test holds a child stopped (or running, with
// QM_HARNESS_RUNNING set; in a session of its own, with QM_HARNESS_SESSION set) and a temporary folder with a file in
// it, says so in the folder that QM_HARNESS_MEETING names with its id and the child's, and once told to look, whether
// the child still is (harness_test.cpp).
#include <gmock/gmock.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/files.h"
#include "common/text.h"
#include "support/process_state.h"
#include "support/programs.h"

namespace fs = std::filesystem;

TEST(Harness, HoldsAChildStopped) {
  const fs::path meeting = std::getenv("QM_HARNESS_MEETING");
  const Command sleeper{.arguments = {"sleep", "60"}};
  std::optional<ChildProcess> inTheGroup;
  std::optional<OwnSession> inASession;
  const pid_t child =
      std::getenv("QM_HARNESS_SESSION") ? inASession.emplace(sleeper).pid() : inTheGroup.emplace(sleeper).pid();
  // Left running, it is one that a test waits for.
  const bool stopped = !std::getenv("QM_HARNESS_RUNNING");
  if (stopped) {
    ::kill(child, SIGSTOP);
    ASSERT_TRUE(eventually([&] { return isStopped(child); }));
  }
  const TemporaryDirectory scratch;
  writeFile(scratch / "file", "");
  writeFile(meeting / "held", text::cat(::getpid(), " ", child, "\n"));
  ASSERT_TRUE(eventually([&] { return fs::exists(meeting / "look"); }));
  EXPECT_TRUE(isStopped(child)) << "the held child was ended once the shell that started the run had ended";
}
