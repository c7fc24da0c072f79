/*
 * Covers stored applications and the registry keys that link files to each other. Applications are
 * created and changed through the library, and some rows are then bent with plain SQL into states
 * to be read back. Registry users and providers are saved for two families, to show that lookups
 * stay within one.
 */
#include <gmock/gmock.h>

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/applications/apps.h"
#include "libqmrepo/applications/registry.h"
#include "support/each.h"
#include "support/family_builder.h"
#include "support/repository.h"

namespace {

using testing::ElementsAre;

struct Applications : RepositoryTest {
  // Returns the new id, which the tests pass on as the parent of further applications; -1 as
  // parent makes a root.
  int add(const char* name, int parent, int family = 1) {
    return newApp(repo, {.name = name, .app_type = StackApplicationTypeOC, .familyId = family, .parent = parent},
                  errmsg);
  }

  QMAppInfo get(int id) {
    std::vector<QMAppInfo> apps;
    EXPECT_EQ(getAppInfo(repo, id, apps, errmsg), 0) << errmsg;
    // at() throws if the read found nothing, instead of reading past the end.
    return apps.at(0);
  }
};

TEST_F(Applications, ComeBackWholeAfterAnUpdateButStartActiveWithAShortDescription) {
  // The numbers all differ, so two swapped columns would show in the comparison of the whole
  // record. The description has 600 characters: creation stores 512 of them, the later update all.
  QMAppInfo app{"name",    "shown", std::string(600, 'd'),
                "/path",   "start", StackApplicationTypeSvc,
                "args",    "",      "",
                "dll",     "needs", "account",
                "section", -1,      2,
                3,         4,       5,
                6,         7,       8,
                9};
  app.appId = newApp(repo, app, errmsg);
  EXPECT_EQ(get(app.appId).folder, 1);
  EXPECT_EQ(get(app.appId).description.size(), 512u);
  EXPECT_EQ(setAppInfo(repo, "ann", app, errmsg), 0);
  EXPECT_EQ(get(app.appId), app);

  app.app_type = "Game";
  EXPECT_EQ(setAppInfo(repo, "ann", app, errmsg), -1);
  EXPECT_EQ(errmsg, "No match for type name Game");
  // The library refuses an unknown type name, so plain SQL is used to store a type id that has no
  // name.
  sql("UPDATE tesapps SET typeID = 99");
  EXPECT_EQ(get(app.appId).app_type, "Unknown");
}

TEST_F(Applications, AreListedByTheirPathFromARoot) {
  const int net = add("Net", -1);
  add("DNS", net);
  // The parent may belong to another family: Child is listed for family 1 with the path
  // Foreign/Child, while Foreign itself is not.
  add("Child", add("Foreign", -1, 2));
  add("Orphan", 99);
  // Loop becomes its own parent, so no path from a root reaches it, and following its parents
  // would never end.
  sql("UPDATE tesapps SET parent = id WHERE id = " + std::to_string(add("Loop", net)));
  std::vector<QMAppInfo> apps;
  EXPECT_EQ(getAppsForFamily(repo, 1, apps, errmsg), 0) << errmsg;
  EXPECT_THAT(each(apps, &QMAppInfo::hier_name), ElementsAre("Foreign/Child", "Net", "Net/DNS"));
  apps.clear();
  EXPECT_EQ(getAppsFromFolder(repo, 1, apps, errmsg), 0) << errmsg;
  // Six applications exist. Orphan and Loop have no path from a root, which leaves four; here the
  // 1 is a folder, so both families count.
  EXPECT_EQ(apps.size(), 4u);
}

TEST_F(Applications, RegistryKeysLinkTheFilesOfOneFamilyWhateverTheirCase) {
  FamilyBuilder family(repo);
  FamilyBuilder other(repo, "Other");
  const int base = family.package("base");
  const QMFileInfo program{.fileID = family.file(base, "/program")};
  const QMFileInfo library{.fileID = family.file(base, "/library")};
  const QMFileInfo foreign{.fileID = other.file(other.package("base"), "/foreign")};
  // Three spellings but two keys, since case is ignored. The foreign file provides the same keys
  // and must still not be found for the program.
  for (const char* key : {"HKLM\\A", "hklm\\a", "HKLM\\B"}) {
    QMRegistryUser(QMRegistryEntry(key), program).updateDatabase(repo);
    QMRegistryProvider(QMRegistryEntry(key), library).updateDatabase(repo);
    QMRegistryProvider(QMRegistryEntry(key), foreign).updateDatabase(repo);
  }

  std::vector<QMFileInfo> needed;
  getRegBlueprintFiles(repo, program, needed);
  EXPECT_THAT(each(needed, &QMFileInfo::pathname), ElementsAre("/library"));
  std::vector<QMRegistryEntry> keys;
  getRegUsesList(repo, program, keys);
  // The program provides nothing, so this adds nothing, but it must also leave the keys from the
  // call before in the list.
  getRegProvidesList(repo, program, keys);
  EXPECT_THAT(each(keys, &QMRegistryEntry::getPath), ElementsAre("hklm\\a", "hklm\\b"));

  QMRegistryEntry key("Hklm\\A");
  std::vector<QMRegistryProvider> providers;
  key.getProviders(repo, family.id(), providers);
  key.validate(repo);
  // The result is appended: the library comes from the first call and the foreign file from this
  // one.
  key.getProviders(repo, other.id(), providers);
  EXPECT_THAT(each(providers, &QMRegistryProvider::getPathname), ElementsAre("/library", "/foreign"));
}

}  // namespace
