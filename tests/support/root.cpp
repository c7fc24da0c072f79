#include "support/root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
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
/// Set in the run under sudo, which starts no other.
constexpr char kUnderSudo[] = "QM_TEST_UNDER_SUDO";
/// sudo as we run it: never asking for a password, and with our environment.
const std::vector<std::string> kSudo = {"sudo", "-n", "-E", "--"};

/// Runs this test again, alone, in a program of this test's own, as `runner` starts it, and waits for it: fails this
/// test if that run fails, whose output is that of this test. So one place decides how a test runs again.
void runThisTestAgain(std::string_view what, std::string_view where,
                      const std::function<int(const std::vector<std::string>&)>& runner) {
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const int status = runner({self, text::cat("--gtest_filter=", test.test_suite_name(), '.', test.name())});
  EXPECT_EQ(status, 0) << what << ", " << where << ", failed as its output above says";
}

/// Runs the command in namespaces of its own, as the first process there, which ends everything in them as it ends.
Command inNamespaces(const Alone& how, const std::vector<std::string>& command) {
  std::vector<std::string> words = {sourcePath("tests/support/with_own_processes")};
  if (how.asRoot) words.emplace_back("--as-root");
  if (how.mounts) words.emplace_back("--own-mounts");
  words.insert(words.end(), command.begin(), command.end());
  return {.arguments = std::move(words)};
}

/// The first folder on the way from / to the given one that others may not search, which shuts them out of all below.
std::optional<std::filesystem::path> closedToOthersOnTheWayTo(const std::filesystem::path& folder) {
  std::error_code failure;
  std::vector<std::filesystem::path> ways = {std::filesystem::absolute(folder, failure)};
  // A link on the way leads through the folders of its target too.
  if (const auto real = std::filesystem::canonical(folder, failure); !failure && real != ways.front()) {
    ways.push_back(real);
  }
  for (const std::filesystem::path& way : ways) {
    std::filesystem::path step;
    for (const std::filesystem::path& part : way) {
      step /= part;
      struct stat status {};
      if (::stat(step.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) return step;
    }
  }
  return std::nullopt;
}

}  // namespace

bool isRoot() { return ::geteuid() == 0; }

bool requireRoot(std::string_view what) {
  if (isRoot()) return true;
  if (sudoWouldGiveRoot()) {
    runThisTestAgain(what, "as root under sudo", runUnderSudo);
    return false;
  }
  refuse(text::cat(what, " needs root, or sudo without a password"));
  return false;
}

bool sudoWouldGiveRoot() {
  if (isRoot() || std::getenv(kUnderSudo)) return false;
  // Asked once: sudo may log every refusal.
  static const bool asksNothing = [] {
    std::vector<std::string> check = kSudo;
    check.emplace_back("true");
    try {
      return capture({.arguments = check}).status == 0;
    } catch (const std::system_error&) {
      return false;
    }
  }();
  return asksNothing;
}

namespace {

/// Whether every folder from / down to the folder is root's. Root's installations are refused below a folder of
/// another user, who could put another in the place of one of them, as in the run folder of the user who started the
/// test, or that user's home.
bool onRootsWay(const std::filesystem::path& folder) {
  std::error_code failed;
  std::filesystem::path step = std::filesystem::canonical(folder, failed);
  if (failed) return false;
  for (;; step = step.parent_path()) {
    struct stat found {};
    if (::stat(step.c_str(), &found) != 0 || found.st_uid != 0) return false;
    if (step == step.root_path()) return true;
  }
}

}  // namespace

int runUnderSudo(const std::vector<std::string>& command) {
  Command again = {.arguments = kSudo, .environment = {{kUnderSudo, "1"}}};
  // The loader drops TMPDIR for a program that changes its user, as sudo is, so it is given again, where root may make
  // its installations there; elsewhere root's run takes /tmp.
  if (const char* temporary = std::getenv("TMPDIR"); temporary && onRootsWay(temporary)) {
    again.arguments.insert(again.arguments.end(), {"env", text::cat("TMPDIR=", temporary)});
  }
  again.arguments.insert(again.arguments.end(), command.begin(), command.end());
  return ChildProcess(again).wait();
}

std::optional<std::string> userNamespaceRefused() {
  if (isRoot()) return std::nullopt;
  const Captured tried = capture({.arguments = {"unshare", "--map-root-user", "true"}});
  if (tried.status == 0) return std::nullopt;
  return std::string(text::trim(tried.errors));
}

bool requireUserNamespace(std::string_view what) {
  if (!userNamespaceRefused()) return true;
  if (sudoWouldGiveRoot()) {
    runThisTestAgain(what, "as root under sudo", runUnderSudo);
    return false;
  }
  return requireUserNamespaceHere(what);
}

bool requireUserNamespaceHere(std::string_view what) {
  const auto refused = userNamespaceRefused();
  if (!refused) return true;
  lacking(text::cat(what, " needs root or a user namespace, which is refused here: ", *refused));
  return false;
}

bool requireFuse(std::string_view what) {
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device >= 0) {
    ::close(device);
    return true;
  }
  const int refused = errno;
  // Where only root may open it, root's run gets it.
  if ((refused == EACCES || refused == EPERM) && sudoWouldGiveRoot()) {
    runThisTestAgain(what, "as root under sudo", runUnderSudo);
    return false;
  }
  lacking(text::cat(what, " needs /dev/fuse, which cannot be opened here: ", std::strerror(refused)));
  return false;
}

std::optional<std::filesystem::path> temporaryFolderClosedToOthers() {
  std::error_code failure;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(failure);
  if (failure) return std::nullopt;
  return closedToOthersOnTheWayTo(temporary);
}

bool requireTemporaryFolderOpenToOthers(std::string_view what) {
  const auto closed = temporaryFolderClosedToOthers();
  if (!closed) return true;
  lacking(text::cat(what, " needs a temporary folder that other users may enter: ", closed->native(),
                    " may not be entered by other users"));
  return false;
}

bool aloneInNamespaces(std::string_view what, Alone how) {
  if (std::getenv(kAlone)) return true;
  const Captured tried = capture(inNamespaces(how, {"true"}));
  if (tried.status != 0) {
    const std::string why(text::trim(tried.errors));
    // Root gets the namespaces where they are refused to a user, as in a chroot.
    if (how.asRoot && sudoWouldGiveRoot()) {
      runThisTestAgain(what, "as root under sudo", runUnderSudo);
      return false;
    }
    if (how.orHere) {
      std::cerr << what << " runs among the machine's processes. " << why << '\n';
      return true;
    }
    lacking(text::cat(what, " needs namespaces of its own. ", why));
    return false;
  }
  runThisTestAgain(what, "alone in namespaces of its own", [&](const std::vector<std::string>& test) {
    Command alone = inNamespaces(how, test);
    alone.environment.emplace(kAlone, "1");
    return ChildProcess(alone).wait();
  });
  return false;
}
