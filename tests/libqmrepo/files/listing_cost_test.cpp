#include <sqlite3.h>

#include "libqmrepo/files/dentries.h"
#include "support/stored_tree.h"

namespace {

using ListingCost = StoredTreeTest;

TEST_F(ListingCost, ListingADirectoryDoesNotReadTheRestOfTheFamily) {
  constexpr int kOtherFiles = 500;
  for (int i = 0; i < kOtherFiles; ++i) file(text::cat("/other/", i), "");
  file("/dev/null", "");
  int steps = 0;
  const auto count = [](void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
  };
  sqlite3* connection = repo->getRepoData()->repo_;

  std::vector<QMFileInfo> files;
  sqlite3_progress_handler(connection, 1, count, &steps);
  getFilesForDirectory(repo, family.id(), directory("/dev"), 0, files, errmsg);
  findFilesBelow(repo, "/dev", family.id(), files, errmsg);
  sqlite3_progress_handler(connection, 0, nullptr, nullptr);
  EXPECT_EQ(files.size(), 2);
  EXPECT_LT(steps, kOtherFiles);
}

}  // namespace
