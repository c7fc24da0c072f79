#include "common/lock_file.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/files.h"

namespace {

using testing::HasSubstr;

// A link in the place of a lock that leads to no file: where its folder is there, the lock is made at its end, as an
// open that makes the file would; where it is not, the open is refused, named. Either way it ends, where a link that
// was taken for a lock that another program had just made was opened again for ever.
TEST(LockFile, ALinkInItsPlaceThatLeadsToNoFileIsFollowedOrRefusedNamed) {
  const TemporaryDirectory scratch("lock");
  const auto there = scratch.path() / "there";
  std::filesystem::create_directory(there);
  const auto followed = scratch.path() / "followed.lock";
  const auto refused = scratch.path() / "refused.lock";
  std::filesystem::create_symlink(there / "install.lock", followed);
  std::filesystem::create_symlink(scratch.path() / "gone" / "install.lock", refused);
  // A process that spins is ended rather than left to the suite's bound.
  ::alarm(60);
  LockFile lock(followed, kInstallLockMode);
  EXPECT_TRUE(lock.takeIfFree());
  EXPECT_TRUE(std::filesystem::is_regular_file(there / "install.lock"));
  try {
    LockFile(refused, kInstallLockMode);
    ADD_FAILURE() << "a link that leads nowhere opened";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_THAT(error.what(), HasSubstr("cannot open " + refused.native()));
  }
  ::alarm(0);
}

}  // namespace
