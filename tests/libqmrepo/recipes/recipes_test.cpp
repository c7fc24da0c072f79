#include "libqmrepo/recipes/recipes.h"

#include <gmock/gmock.h>

#include "support/family_builder.h"
#include "support/repository.h"

namespace {

constexpr int kDeleted = 3;

class Recipes : public RepositoryTest {
 protected:
  Recipes() {
    for (const auto name : {QM_RECIPE_TYPE_STANDARD, QM_RECIPE_TYPE_BASIC, QM_RECIPE_TYPE_LIVE_IMPORT}) {
      QMRecipeType type(repo, name, "shown");
      store(type);
    }
  }

  static void store(auto& record) {
    record.checkInvariants();
    record.pushToDatabase();
  }

  QMRecipeInfo recipe(const std::string& name, QMRecipeTypeName type = QM_RECIPE_TYPE_LIVE_IMPORT, int base = -1) {
    return QMRecipeInfo(repo, name, family.id(), QMFolderType::active(repo), QMRecipeType(repo, type))
        .setBaseObjectID(base);
  }

  static std::string refusal(QMRecipeInfo recipe) {
    return thrownBy([&] { recipe.checkInvariants(); });
  }

  FamilyBuilder family{repo};
};

TEST_F(Recipes, FolderLookupsTellWhyTheyFail) {
  EXPECT_EQ(QMFolderType(repo, kDeleted).getName(), "Deleted");
  const auto failure = [](QMFolderType folder) { return thrownBy([&] { folder.getFromDatabase(); }); };
  const std::string prefix = "12QMFolderType:getFromDatabase: ";
  EXPECT_EQ(failure({repo, 0}), prefix + "need ID or name for Folder.");
  EXPECT_EQ(failure({repo, "Attic"}), prefix + "No such ID or name");
  EXPECT_EQ(failure(QMFolderType(repo, 1).setID(kDeleted)), prefix + "ID, name do not match the same entry.");
  EXPECT_EQ(logged(), "");
  sql("INSERT INTO folders(name) VALUES('Active')");
  EXPECT_EQ(failure({repo, "Active"}), prefix + "ERROR!  Multiple entries for same name!");
}

TEST_F(Recipes, ATypeIsStoredOnceAndCanBeRenamedOrRemoved) {
  QMRecipeType second(repo, QM_RECIPE_TYPE_BASIC, "again");
  EXPECT_EQ(thrownBy<QMDuplicateKeyException>([&] { store(second); }), "Invariant failed - duplicate name.");

  QMRecipeType basic(repo, QM_RECIPE_TYPE_BASIC);
  store(basic.setDisplayName("Standard"));
  QMRecipeType(repo, QM_RECIPE_TYPE_STANDARD).removeFromDatabase();
  EXPECT_EQ(sql("SELECT type_name, display_name FROM recipe_types ORDER BY id"), "3|Standard\n4|shown");
}

TEST_F(Recipes, ARecipeIsStoredOnlyAfterACheckAndFoundByName) {
  const int base = family.file(family.package("kernel"), "/boot/vmlinuz");
  QMRecipeInfo web = recipe("web", QM_RECIPE_TYPE_STANDARD, base);
  web.checkInvariants();
  web.setUserName("ann").setGroupName("ops").setGroupPermissions(4).setLastModifiedBy("bob").setLastModifiedDate(9);
  EXPECT_EQ(thrownBy([&] { web.pushToDatabase(); }), "pushToDatabase: Invariants not checked.");
  store(web);
  EXPECT_EQ(sql("SELECT name, user_name, group_name, user_perm, group_perm, other_perm, folder, lmb, lmd FROM recipes"),
            "web|ann|ops|7|4|0|1|bob|9");

  const QMRecipeInfo found(repo, "web");
  EXPECT_EQ(found.getID(), web.getID());
  EXPECT_EQ(found.getBaseObjectID(), base);
  EXPECT_EQ(found.getRecipeType().getName(), QM_RECIPE_TYPE_STANDARD);
}

TEST_F(Recipes, NamesAreUniqueOnlyAmongActiveRecipes) {
  QMRecipeInfo first = recipe("web");
  store(first);
  EXPECT_EQ(refusal(recipe("web")), "Invariant failed - duplicate name.");

  store(first.setFolder({repo, kDeleted}));
  EXPECT_TRUE(first.exists());
  EXPECT_FALSE(recipe("web").exists());
  EXPECT_FALSE(QMRecipeInfo(repo, "web").isUpToDate());
  store(recipe("web").setFolder({repo, kDeleted}));
  store(recipe("web").setUserName("ann"));

  std::vector<QMRecipeInfo> deleted;
  QMRecipeInfo::getRecipes(repo, deleted, family.id(), -1, kDeleted);
  EXPECT_EQ(deleted.size(), 2U);
}

TEST_F(Recipes, TheCheckTiesARecipeToFolderTypeAndBaseObject) {
  const int other = family.package("bash");
  const std::string failed = "Invariant failed - ";
  EXPECT_EQ(refusal(recipe("").setFamilyID(-1)), failed + "missing family ID.");
  EXPECT_EQ(refusal(recipe("").setFolder({repo, 9})), failed + "invalid folder ID 9.");
  EXPECT_EQ(refusal(recipe("", QM_RECIPE_TYPE_DIST_OPS)), failed + "invalid recipe type ID -1.");
  EXPECT_EQ(refusal(recipe("")), failed + "recipe name is empty.");
  EXPECT_EQ(refusal(recipe("a", QM_RECIPE_TYPE_STANDARD, 99)), failed + "invalid file ID 99.");
  EXPECT_EQ(refusal(recipe("a", QM_RECIPE_TYPE_BASIC, 99)), failed + "invalid source package ID 99.");
  EXPECT_THAT(refusal(recipe("a", QM_RECIPE_TYPE_BASIC)), testing::StartsWith("12QMRecipeInfo:checkInvariants Bad"));
  EXPECT_EQ(refusal(recipe("a", QM_RECIPE_TYPE_BASIC, other)),
            failed + "Family 1 used in a Basic  recipe, but does not contain a source package.");

  const int source = family.sourcePackage();
  EXPECT_EQ(refusal(recipe("a", QM_RECIPE_TYPE_BASIC, other)),
            failed + "Source pacakge for family 1 does not match Basic recipe's source package 1.");
  EXPECT_NO_THROW(recipe("a", QM_RECIPE_TYPE_BASIC, source).checkInvariants());
}

}  // namespace
