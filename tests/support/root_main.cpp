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

/// Replaces this process by itself under sudo, with the same arguments; returns only if it cannot.
void runAgainUnderSudo(char** argv) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<char*> words;
  for (const std::string& word : kSudo) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(const_cast<char*>(self.c_str()));
  for (char** word = argv + 1; *word; ++word) words.push_back(*word);
  words.push_back(nullptr);
  ::setenv(kUnderSudo, "1", 1);
  ::execvp(words[0], words.data());
}

}  // namespace

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  // GoogleTest takes its own options out of argv.
  std::vector<char*> arguments(argv, argv + argc + 1);
  testing::InitGoogleMock(&argc, argv);
  if (!isRoot() && !std::getenv(kUnderSudo) && !GTEST_FLAG_GET(list_tests) && sudoAsksNothing()) {
    runAgainUnderSudo(arguments.data());
  }
  return RUN_ALL_TESTS();
}
