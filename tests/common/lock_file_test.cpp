#include "common/lock_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "support/process_state.h"
#include "support/programs.h"

namespace {

using testing::HasSubstr;

// A link in the place of a lock is refused, named, and never followed: not where it leads to no file, where the lock
// would be made at its end, nor where it leads to a file of somebody else's, which would be locked. Either way it
// ends, where a link that was taken for a lock that another program had just made was opened again for ever.
TEST(LockFile, ALinkInItsPlaceIsRefusedNamedAndNotFollowed) {
  const TemporaryDirectory scratch("lock");
  const auto there = scratch.path() / "there";
  std::filesystem::create_directory(there);
  writeFile(there / "kept", "kept\n");
  // A process that spins is ended rather than left to the suite's bound.
  ::alarm(60);
  for (const auto& target : {there / "install.lock", there / "kept", scratch.path() / "gone" / "install.lock"}) {
    const auto link = scratch.path() / "link.lock";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
    try {
      LockFile(link, kInstallLockMode);
      ADD_FAILURE() << "a link to " << target << " opened";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::no_lock_available) << target;
      EXPECT_STREQ(error.what(), ("cannot lock " + link.native() + ", which is a link, not a file; remove it").c_str());
    }
  }
  ::alarm(0);
  EXPECT_FALSE(std::filesystem::exists(there / "install.lock"));
  EXPECT_EQ(readFile(there / "kept"), "kept\n");
}

/// Children of the test, each killed and reaped at its end.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (const pid_t child : started_) ::kill(child, SIGKILL);
    for (const pid_t child : started_) ::waitpid(child, nullptr, 0);
  }

  /// Runs `work` in a child, which ends when it returns.
  template <typename Work>
  pid_t start(Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
      work();
      ::_exit(0);
    }
    started_.push_back(child);
    return child;
  }

 private:
  std::vector<pid_t> started_;
};

// /proc/locks comes a page at a time, and locks that others take and let go meanwhile shift it, so that one read shows
// a lock and what waits for it twice, or not at all. Beside processes that lock files of their own over and over, a
// look at a lock held by one and waited for by two gives the three, each once, every time.
TEST(LockFile, ItsHoldersAreToldEachOnceWhileOthersLockOtherFiles) {
  const TemporaryDirectory scratch("lock");
  const auto gate = scratch.path() / "gate";
  writeFile(gate, "");
  Children children;
  const auto lockAs = [&](int how) {
    return [&gate, how] {
      const int file = ::open(gate.c_str(), O_RDONLY);
      ::flock(file, how);
      ::pause();
    };
  };
  const pid_t holder = children.start(lockAs(LOCK_EX));
  ASSERT_TRUE(eventually([&] { return !lockHolders(gate).empty(); }));
  const std::vector<pid_t> waiters = {children.start(lockAs(LOCK_SH)), children.start(lockAs(LOCK_SH))};
  for (const pid_t waiter : waiters) {
    ASSERT_TRUE(eventually([&] { return !threadsWaitingIn(waiter, SYS_flock).empty(); }));
  }
  // Enough locks of their own for /proc/locks to take several pages.
  constexpr int kChurners = 6, kFilesEach = 200;
  for (int churner = 0; churner < kChurners; ++churner) {
    children.start([&, churner] {
      std::vector<int> files;
      for (int each = 0; each < kFilesEach; ++each) {
        const auto path = scratch.path() / (std::to_string(churner) + '.' + std::to_string(each));
        files.push_back(::open(path.c_str(), O_RDWR | O_CREAT, 0600));
      }
      for (unsigned turn = 0;; ++turn) {
        const int file = files[turn % files.size()];
        ::lockf(file, F_LOCK, 0);
        ::lockf(file, F_ULOCK, 0);
        ::lockf(files[(turn * 7) % files.size()], F_LOCK, 0);
      }
    });
  }
  std::vector<LockHolder> expected = {{.process = holder, .alone = true, .waits = false},
                                      {.process = waiters[0], .alone = false, .waits = true},
                                      {.process = waiters[1], .alone = false, .waits = true}};
  std::ranges::sort(expected);
  // The look is stopped now and then for a moment, as a busy machine stops it, also between two pages.
  const pid_t test = ::getpid();
  const pid_t stopper = ::fork();
  if (stopper == 0) {
    constexpr int kStops = 3000;
    for (int stop = 0; stop < kStops; ++stop) {
      ::kill(test, SIGSTOP);
      ::usleep(300);
      ::kill(test, SIGCONT);
      ::usleep(100);
    }
    ::_exit(0);
  }
  int looks = 0, wrong = 0;
  while (::waitpid(stopper, nullptr, WNOHANG) == 0) {
    auto holders = lockHolders(gate);
    std::ranges::sort(holders);
    if (holders != expected) ++wrong;
    ++looks;
  }
  EXPECT_EQ(wrong, 0) << "of " << looks << " looks";
}

}  // namespace
