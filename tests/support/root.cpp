#include "support/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/text.h"
#include "support/programs.h"

namespace {

/// Skips the test where the machine lacks what it needs, which no run here can give it, also under CI. Fatal, so that
/// the test's body is not run.
void lacking(const std::string& reason) { GTEST_SKIP() << reason; }

/// Skips the test for want of a right that CI gives, and fails it under CI. Either is fatal.
void refuse(const std::string& reason) {
  if (text::orEmpty(std::getenv("CI")) == "true") GTEST_FAIL() << reason;
  GTEST_SKIP() << reason;
}

/// Set in the run in namespaces of its own, which starts none.
constexpr char kAlone[] = "QM_TEST_ALONE";

/// Runs the command in namespaces of its own, as the first process there, which ends everything in them as it ends.
Command inNamespaces(const Alone& how, const std::vector<std::string>& command) {
  std::vector<std::string> words = {sourcePath("tests/support/with_own_processes")};
  if (how.asRoot) words.emplace_back("--as-root");
  if (how.mounts) words.emplace_back("--own-mounts");
  words.insert(words.end(), command.begin(), command.end());
  return {.arguments = std::move(words)};
}

}  // namespace

bool isRoot() { return ::geteuid() == 0; }

bool requireRoot(std::string_view what) {
  if (isRoot()) return true;
  refuse(text::cat(what, " needs root, or sudo without a password"));
  return false;
}

bool requireUserNamespace(std::string_view what) {
  if (isRoot()) return true;
  const Captured tried = capture({.arguments = {"unshare", "--map-root-user", "true"}});
  if (tried.status == 0) return true;
  lacking(text::cat(what, " needs root or a user namespace, which is refused here: ", text::trim(tried.errors)));
  return false;
}

bool requireFuse(std::string_view what) {
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device >= 0) {
    ::close(device);
    return true;
  }
  lacking(text::cat(what, " needs /dev/fuse, which cannot be opened here: ", std::strerror(errno)));
  return false;
}

bool aloneInNamespaces(std::string_view what, Alone how) {
  if (std::getenv(kAlone)) return true;
  const Captured tried = capture(inNamespaces(how, {"true"}));
  if (tried.status != 0) {
    const std::string why(text::trim(tried.errors));
    if (how.orHere) {
      std::cerr << what << " runs among the machine's processes. " << why << '\n';
      return true;
    }
    lacking(text::cat(what, " needs namespaces of its own. ", why));
    return false;
  }
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  Command alone = inNamespaces(how, {self, text::cat("--gtest_filter=", test.test_suite_name(), '.', test.name())});
  alone.environment.emplace(kAlone, "1");
  const int status = run(alone);
  EXPECT_EQ(status, 0) << what << ", alone in namespaces of its own, failed as its output above says";
  return false;
}
