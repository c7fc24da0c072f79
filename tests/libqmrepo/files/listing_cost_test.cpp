/*
 * Measures the work of listings by counting SQLite's instructions, so that a lookup which reads
 * unrelated rows fails the test without any timing. Each test stores 500 unrelated rows, runs its
 * lookups inside stepsOf, and expects results as well as a count below 500.
 */
#include <sqlite3.h>

#include "libqmrepo/applications/registry.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/platforms/server_roles.h"
#include "support/stored_tree.h"

namespace {

constexpr int kOtherRows = 500;

class ListingCost : public StoredTreeTest {
 protected:
  /// The instructions that SQLite runs for the action: at least one for each row that it reads.
  int stepsOf(const auto& action) {
    int steps = 0;
    const auto count = [](void* counter) {
      ++*static_cast<int*>(counter);
      return 0;
    };
    sqlite3* connection = repo->getRepoData()->repo_;
    // With an interval of 1 the handler runs for each instruction. It must return 0, since any
    // other value would interrupt the statement.
    sqlite3_progress_handler(connection, 1, count, &steps);
    action();
    // The handler holds a pointer to the local counter, so it has to be removed before the method
    // returns.
    sqlite3_progress_handler(connection, 0, nullptr, nullptr);
    return steps;
  }
};

TEST_F(ListingCost, ListingADirectoryOrAKeysFilesDoesNotReadTheRestOfTheFamily) {
  for (int i = 0; i < kOtherRows; ++i) file(text::cat("/other/", i), "");
  const QMRegistryEntry key("hklm");
  QMRegistryProvider(key, {.fileID = file("/dev/null", "")}).updateDatabase(repo);

  std::vector<QMFileInfo> files;
  std::vector<QMRegistryProvider> providers;
  const int steps = stepsOf([&] {
    getFilesForDirectory(repo, family.id(), directory("/dev"), 0, files, errmsg);
    findFilesBelow(repo, "/dev", family.id(), files, errmsg);
    key.getProviders(repo, family.id(), providers);
  });
  EXPECT_EQ(files.size(), 2);
  EXPECT_EQ(providers.size(), 1);
  // A scan of the other files would alone take at least 500 instructions.
  EXPECT_LT(steps, kOtherRows);
}

TEST_F(ListingCost, ARolesPlaceAndMembersAreFoundWithoutReadingTheLinksOfOthers) {
  QMServerRole role(repo, "web", family.id(), "");
  role.pushToDatabase();
  const auto contain = [&](int roleID, int package) {
    QMDependencyObject(QM_DEP_TYPE_SERVER_ROLE, roleID)
        .setDependencies(repo, family.id(), QM_DOM_SERVER_ROLE, {{QM_DEP_TYPE_PACKAGE, package}}, {QM_DEP_DEFAULT});
  };
  // These ids follow the role's own, so the 500 links belong to other containers.
  for (int i = 1; i <= kOtherRows; ++i) contain(role.getID() + i, 1);

  std::vector<QMServerRole> roots;
  std::vector<QMDependencyObject> members;
  const int steps = stepsOf([&] {
    contain(role.getID(), 1);
    role.getContentsList(members);
    QMServerRole::getServerRoles(repo, roots, family.id(), -1);
  });
  EXPECT_EQ(members.size(), 1);
  EXPECT_EQ(roots.size(), 1);
  EXPECT_LT(steps, kOtherRows);
}

}  // namespace
