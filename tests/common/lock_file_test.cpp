#include "common/lock_file.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/files.h"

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

}  // namespace
