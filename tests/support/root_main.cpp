#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process_state.h"
#include "support/root.h"

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  // GoogleTest takes its own options out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  testing::InitGoogleMock(&argc, argv);
#ifdef QM_ROOT_ONLY_WITHOUT_USER_NAMESPACE
  // Its tests need only what a user namespace gives, and run as their user where one is at hand.
  const bool needsRoot = userNamespaceRefused().has_value();
#else
  const bool needsRoot = true;
#endif
  if (!GTEST_FLAG_GET(list_tests) && needsRoot && sudoWouldGiveRoot()) {
    std::vector<std::string> again = {std::filesystem::read_symlink("/proc/self/exe")};
    again.insert(again.end(), arguments.begin(), arguments.end());
    return runUnderSudo(again);
  }
  return RUN_ALL_TESTS();
}
