#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/process.h"
#include "support/process_state.h"
#include "support/root.h"

namespace {

/// sudo as we run it: never asking for a password, and with our environment.
const std::vector<std::string> kSudo = {"sudo", "-n", "-E", "--"};
/// Set in the run under sudo, which never starts another.
constexpr char kUnderSudo[] = "QM_TEST_UNDER_SUDO";

bool sudoAsksNothing() {
  std::vector<std::string> check = kSudo;
  check.emplace_back("true");
  try {
    return capture({.arguments = check}).status == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

/// Runs this program again under sudo, with the same arguments, and gives its status. It stays the parent of sudo,
/// which a program that changes its user is not told of when its run ends: so the run's end still ends the tests.
int runAgainUnderSudo(char** argv) {
  Command again = {.arguments = kSudo, .environment = {{kUnderSudo, "1"}}};
  again.arguments.push_back(std::filesystem::read_symlink("/proc/self/exe"));
  for (char** word = argv + 1; *word; ++word) again.arguments.emplace_back(*word);
  return ChildProcess(again).wait();
}

}  // namespace

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  // GoogleTest takes its own options out of argv.
  std::vector<char*> arguments(argv, argv + argc + 1);
  testing::InitGoogleMock(&argc, argv);
  if (!isRoot() && !std::getenv(kUnderSudo) && !GTEST_FLAG_GET(list_tests) && sudoAsksNothing()) {
    return runAgainUnderSudo(arguments.data());
  }
  return RUN_ALL_TESTS();
}
