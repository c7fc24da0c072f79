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

namespace {

/// Skips the test, or fails it under CI. Either is fatal, so that the test's body is not run.
void refuse(const std::string& reason) {
  if (text::orEmpty(std::getenv("CI")) == "true") GTEST_FAIL() << reason;
  GTEST_SKIP() << reason;
}

/// Set in the run in namespaces of its own, which starts none.
constexpr char kAlone[] = "QM_TEST_ALONE";

/// What makes the namespaces and runs the command in them as their first process, which ends everything in them as it
/// ends. Unless `shared`, what is mounted in them shows nowhere else; in a chroot, whose root is no mount, that cannot
/// be had, but unshare still makes /proc private before it mounts its own there.
std::vector<std::string> inNamespaces(const Alone& how, bool shared, const std::vector<std::string>& command) {
  std::vector<std::string> words = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
  // Only a user namespace gives the others to a user who is not root.
  if (!isRoot()) words.emplace_back(how.asRoot ? "--map-root-user" : "--map-current-user");
  if (shared) words.insert(words.end(), {"--propagation", "unchanged"});
  words.emplace_back("--");
  words.insert(words.end(), command.begin(), command.end());
  return words;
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
  refuse(text::cat(what, " needs root or a user namespace, which is refused here: ", text::trim(tried.errors)));
  return false;
}

bool requireFuse(std::string_view what) {
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device >= 0) {
    ::close(device);
    return true;
  }
  refuse(text::cat(what, " needs /dev/fuse, which cannot be opened here: ", std::strerror(errno)));
  return false;
}

bool aloneInNamespaces(std::string_view what, Alone how) {
  if (std::getenv(kAlone)) return true;
  bool shared = false;
  Captured tried = capture({.arguments = inNamespaces(how, shared, {"true"})});
  if (tried.status != 0 && !how.mounts) {
    shared = true;
    tried = capture({.arguments = inNamespaces(how, shared, {"true"})});
  }
  if (tried.status != 0) {
    const std::string why = text::cat("process-id and mount namespaces are refused here: ", text::trim(tried.errors));
    if (how.orHere) {
      std::cerr << what << " runs among the machine's processes, since " << why << '\n';
      return true;
    }
    refuse(text::cat(what, " needs namespaces of its own, and ", why));
    return false;
  }
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const int status =
      run({.arguments = inNamespaces(how, shared,
                                     {self, text::cat("--gtest_filter=", test.test_suite_name(), '.', test.name())}),
           .environment = {{kAlone, "1"}}});
  EXPECT_EQ(status, 0) << what << ", alone in namespaces of its own, failed as its output above says";
  return false;
}
