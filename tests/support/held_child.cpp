// held-child: a test program, with the main of every other, whose one test holds a child stopped, says so in the folder
// that QM_HARNESS_MEETING names, and once told to look, whether the child still is (harness_test.cpp).
#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "support/process_state.h"
#include "support/programs.h"

namespace fs = std::filesystem;

TEST(Harness, HoldsAChildStopped) {
  const fs::path meeting = std::getenv("QM_HARNESS_MEETING");
  ChildProcess child({{"sleep", "60"}});
  ::kill(child.pid(), SIGSTOP);
  ASSERT_TRUE(eventually([&] { return isStopped(child.pid()); }));
  writeFile(meeting / "held", "");
  ASSERT_TRUE(eventually([&] { return fs::exists(meeting / "look"); }));
  EXPECT_TRUE(isStopped(child.pid())) << "the held child was ended once the shell that started the run had ended";
}
