/*
 * Calls the service as Ann, Bob and others, and compares its answers, its log and its audit rows
 * with the expected texts. The helpers wrap calls about Ann's recipe `web`, so that a test mainly
 * states who asks and what comes back. Statements within a test build on each other: a rename or a
 * change of permissions decides what the next call may do, so they cannot be reordered freely. The
 * response members are shared and overwritten by later calls.
 */
#include "service/recipes/fixture.h"

#include <thread>

#include "libqmrepo/sqlite/transaction.h"
#include "support/programs.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StrEq;

constexpr int kActive = 1;
constexpr int kDeleted = 3;

class Recipes : public RecipeServiceTest {
 protected:
  // The defaults repeat what creation gives a recipe: group "ann", permissions 700, the active
  // folder. So update(ann, "web") on a fresh recipe changes nothing, and a test passes just the
  // values that it wants to differ.
  std::string update(const char* identity, const char* name, const char* group = "ann", int groupPerm = 0,
                     int folder = kActive) {
    qmt__setRecipeInfoResponse response;
    return answer(service.setRecipeInfo(identity, web, name, "ann", group, 7, groupPerm, 0, folder, response));
  }

  std::string chmod(const char* identity, int user, int other) {
    t__perm perm;
    perm.user = user;
    perm.other = other;
    t__status status = -1;
    return answer(service.setPermissions(identity, "recipe", web, perm, status));
  }

  // The owner is at once the caller, the line's user and its group. Attribute and recipe are
  // separate arguments, so a test can pair a line with a recipe to which it does not belong.
  std::string rewrite(const char* owner, int attribute, int recipe, const char* value, int folder = kActive) {
    return answer(service.setRecipeExtendedAttribute(owner, attribute, recipe, RecipeStackEAName, value, owner, owner,
                                                     6, 4, 4, folder, id));
  }

  // The items are char pointers, so tests compare them with StrEq; a plain comparison would
  // compare addresses.
  std::vector<char*> listed(const char* identity) {
    EXPECT_EQ(answer(service.getAvailableRecipes(identity, list)), kOk);
    return itemsOf(list.recipes, &t__RecipeInfo::name);
  }

  std::vector<char*> stack() {
    qmt__getExtendedAttributesResponse values;
    EXPECT_EQ(answer(service.getEAValuesForRecipe(ann, web, RecipeStackEAName, values)), kOk);
    return itemsOf(values.attributes, &t__ExtendedAttribute::value);
  }

  t__IDResponse id;
  qmt__getRecipeInfoResponse read;
  qmt__ArrayOfRecipeInfoResponse list;
  qmt__copyRecipeSettingsResponse copied;
};

TEST_F(Recipes, ANewRecipeIsItsCreatorsAndBelongsToItsKernelsFamily) {
  ASSERT_EQ(answer(service.getRecipeInfo(ann, web, read)), kOk);
  const t__RecipeInfo& info = read.info;
  EXPECT_EQ(text::cat(info.name, ' ', info.user, ':', info.group, ' ', info.perm.user, info.perm.group, info.perm.other,
                      ' ', info.family.name, ' ', info.os),
            "web ann:ann 700 Testix CENTOS5.4");
  // std::tie compares the three IDs in one go; the kernel file is the object on which the recipe
  // is based.
  EXPECT_EQ(std::tie(info.typeID, info.objectID, info.folder), std::tie(standard, kernel, kActive));
}

TEST_F(Recipes, CreationSaysWhyItCannotBe) {
  const auto create = [&](const char* name, int type, int base) {
    qmt__newRecipeResponse created;
    return answer(service.newRecipe(ann, name, type, base, created));
  };
  const std::string unable = ": Unable to create new recipe 'web'. | ";
  EXPECT_EQ(create("web", standard, kernel), "Client" + unable + "Active recipe with the same name already exists.");
  // An active "web" exists here too, yet the type is what is reported: an unknown type or base is
  // found before a duplicate name.
  EXPECT_EQ(create("web", 99, kernel),
            "Client" + unable + "No available recipe type record exists for recipe type (id = 99).");
  EXPECT_EQ(create("web", standard, 9999), "Client" + unable + "No available file record exists for file (id = 9999).");
  // The type decides what the base ID refers to: 9999 is looked up as a file for a standard
  // recipe, and as a package for a basic one.
  EXPECT_EQ(create("web", typeID(QM_RECIPE_TYPE_BASIC), 9999),
            "Client" + unable + "No available package record exists for package (id = 9999).");
  EXPECT_EQ(create("web", typeID(QM_RECIPE_TYPE_LIVE_IMPORT), kernel),
            "Server" + unable + "No available base object type record exists.");
  EXPECT_EQ(create("", standard, kernel),
            "Client: Unable to create new recipe ''. | Invariant failed - recipe name is empty.");
  EXPECT_EQ(create("basic", typeID(QM_RECIPE_TYPE_BASIC), family.sourcePackage()), kOk);

  ArrayOfRecipeType types;
  ASSERT_EQ(answer(service.getRecipeTypes(ann, types)), kOk);
  const auto describe = [](const t__RecipeType& type) {
    return text::cat(type.objectDescription, ' ', type.hasStackInstructions, type.needsStackInit, type.needsKernelEnv);
  };
  // The digits are the three flags in the order in which describe() joins them. A superset is
  // enough, as the service may offer further types.
  EXPECT_THAT(itemsOf(types, describe), testing::IsSupersetOf({"Kernel file 111", "Source package 000"}));
}

TEST_F(Recipes, ARecipeStandsEvenIfItsSettingsCannotBeAttached) {
  installation.start("qmrepod");  // Without -v.
  // Dropped while the daemon runs, so that attaching the settings fails but storing the recipe
  // does not. createRecipe() itself expects success, and reading the recipe back shows that it was
  // kept.
  sql("DROP TABLE settings2");
  EXPECT_EQ(answer(service.getRecipeInfo(ann, createRecipe(ann, "bare"), read)), kOk);
  EXPECT_THAT(daemonLog(), HasSubstr(": settings hook failed for new recipe 'bare' ("));
}

// The service waits for another program to end its write.
TEST_F(Recipes, ARecipeAndItsStackOutwaitAnotherProgramsCommit) {
  const std::function<int()> writes[] = {
      [&] { return createRecipe(ann, "during"); },
      [&] { return push(ann, web, "addPathname:/bin"); },
  };
  for (const auto& write : writes) {
    Transaction held(repo);
    // Taken before the write, so that the search below starts behind the first round's message.
    // Otherwise the second round would find that one and commit before its own write had to wait.
    const std::size_t logged = daemonLog().size();
    // The write below blocks this thread until the commit, which therefore has to come from
    // another one. The jthread is declared after `held`, so it is joined before the transaction is
    // destroyed.
    const std::jthread committing([&] {
      EXPECT_TRUE(eventually([&] { return daemonLog().find("waiting up to 30 s", logged) != std::string::npos; }));
      held.commit();
    });
    EXPECT_GT(write(), 0);
  }
  EXPECT_THAT(stack(), ElementsAre(StrEq("addPathname:/bin")));
}

TEST_F(Recipes, NobodyElseCanReadOrChangeAPrivateRecipe) {
  const int bobs = createRecipe(bob, "bobs");
  const int annsLine = push(ann, web, "addPathname:/bin");
  const int bobsLine = push(bob, bobs, "addPathname:/evil");
  ArrayOfFileInfo seed;
  qmt__validateStackInstructionResponse verdict;

  EXPECT_THAT(listed(bob), ElementsAre(StrEq("bobs")));
  EXPECT_EQ(answer(service.getRecipeInfo(bob, web, read)), kForbidden);
  EXPECT_EQ(answer(service.listBlueprintSeed(bob, web, seed)), kForbidden);
  qmt__getExtendedAttributesResponse values;
  EXPECT_EQ(answer(service.getEAValuesForRecipe(bob, web, RecipeStackEAName, values)), kForbidden);
  EXPECT_EQ(answer(service.validateStackInstruction(bob, -1, web, "addPathname", "/", verdict)), kForbidden);
  // Bob owns one of the two recipes in both calls: Ann's is refused as the source as well as the
  // target.
  EXPECT_EQ(answer(service.copyRecipeSettings(bob, web, bobs, copied)), kForbidden);
  EXPECT_EQ(answer(service.copyRecipeSettings(bob, bobs, web, copied)), kForbidden);
  EXPECT_EQ(update(bob, "mine"), kForbidden);
  EXPECT_EQ(chmod(bob, 7, 7), kForbidden);
  EXPECT_EQ(answer(service.newRecipeExtendedAttribute(bob, web, RecipeStackEAName, "addPathname:/evil", id)),
            kForbidden);
  EXPECT_EQ(rewrite("bob", annsLine, web, "addPathname:/evil"), kForbidden);
  // Here the line is Bob's own but the recipe is Ann's, so owning the attribute must not be
  // enough.
  EXPECT_EQ(rewrite("bob", bobsLine, web, "addPathname:/evil"), kForbidden);
  // A recipe that does not exist gets a fault of its own, not the refusal.
  EXPECT_EQ(answer(service.newRecipeExtendedAttribute(bob, 99, RecipeStackEAName, "addPathname:/evil", id)),
            "Client: Unable to get recipe data. | No available recipe record exists for recipe (id = 99).");

  // Shows that the refused calls left no trace in the stack, beyond their having been answered
  // with a refusal.
  EXPECT_THAT(stack(), ElementsAre(StrEq("addPathname:/bin")));
  EXPECT_THAT(daemonLog(), HasSubstr(text::cat("#setRecipeInfo: User 'bob' does not have write permissions for recipe ",
                                               web, ".\n")));
  EXPECT_THAT(listed(kAdmin), testing::SizeIs(2));
}

TEST_F(Recipes, GroupAndOthersPermissionsOpenARecipeAndItsOwnerCanAlwaysSetThem) {
  ASSERT_EQ(update(ann, "web", "staff", 6), kOk);
  // Bob is neither owner nor administrator; the 6 for "staff" is what lets him rename the recipe,
  // and "ours" is the name expected below.
  EXPECT_EQ(update(bob, "ours", "staff", 6), kOk);

  // Takes the owner's own read permission away, so the recipe vanishes from her list. The next
  // chmod still succeeds, because setting permissions does not depend on them.
  ASSERT_EQ(chmod(ann, 0, 0), kOk);
  EXPECT_THAT(listed(ann), IsEmpty());
  ASSERT_EQ(chmod(ann, 0, 4), kOk);
  // Ann reads through the 4 for others although her own digit is 0: the permissions add up,
  // whereas on a Unix file the owner's digit alone would decide.
  EXPECT_THAT(listed(ann), ElementsAre(StrEq("ours")));
  t__permissions permissions;
  ASSERT_EQ(answer(service.getPermissions(bob, "recipe", web, permissions)), kOk);
  EXPECT_EQ(text::cat(permissions.group, ' ', permissions.perm.other), "staff 4");
}

TEST_F(Recipes, AnUpdateNeedsOnlyThePrivilegesOfWhatItChanges) {
  // This user has no privileges and the recipe is closed to others, but the values equal the
  // stored ones, so there is nothing to refuse.
  EXPECT_EQ(update(addUser("idle"), "web"), kOk);
  EXPECT_THAT(daemonLog(), HasSubstr(": No privileges required for update of recipe 'web'.  Assuming input matches"));

  ASSERT_EQ(update(ann, "web", "staff", 6), kOk);
  const char* editor = addUser("editor", {QMPrivilege::DABData}, {"staff"});
  const char* manager = addUser("manager", {QMPrivilege::DABAttr}, {"staff"});
  // A name needs DABData and permissions need DABAttr, so the manager fails here and the editor
  // fails at the change from 6 to 7. The manager's last call succeeds because it repeats the name
  // "renamed", which the editor has set by then.
  EXPECT_EQ(update(manager, "renamed", "staff", 6), kForbidden);
  EXPECT_EQ(update(editor, "renamed", "staff", 6), kOk);
  EXPECT_EQ(update(editor, "renamed", "staff", 7), kForbidden);
  EXPECT_EQ(update(manager, "renamed", "staff", 7), kOk);
}

TEST_F(Recipes, ANameIsUniqueOnlyAmongTheActive) {
  createRecipe(ann, "db");
  EXPECT_EQ(update(ann, "db"), text::cat("Client: Unable to rename recipe (id = ", web,
                                         ") to 'db'. | Active recipe with the same name already exists."));
  EXPECT_THAT(update(ann, "web", "ann", 0, 77), testing::EndsWith("| Invariant failed - invalid folder ID 77."));

  // Deleting is a move to another folder. The row stays, but its name becomes free for a
  // successor.
  ASSERT_EQ(update(ann, "web", "ann", 0, kDeleted), kOk);
  ASSERT_EQ(answer(service.namedRecipeExists(ann, "web", id)), kOk);
  // A name that is not found is no fault: the call succeeds and says so with -1 in both fields.
  EXPECT_EQ(std::pair(id.status, id.id), std::pair(-1, -1));
  const int successor = createRecipe(ann, "web");
  // Both recipes are now called "web", and the folder alone tells them apart.
  for (const auto& [folder, recipe] : {std::pair(kDeleted, web), std::pair(kActive, successor)}) {
    ASSERT_EQ(answer(service.getNamedRecipeFromFolder(ann, "web", folder, list)), kOk);
    EXPECT_THAT(itemsOf(list.recipes, &t__RecipeInfo::recipeID), ElementsAre(recipe));
  }
}

TEST_F(Recipes, ChangesOfTheStackShowInItAndInTheAuditTrail) {
  const int first = push(ann, web, "addPathname:/a");
  const int second = push(ann, web, "addPathname:/b");
  // Writes the value that the line already has. The exact list below has no entry for it, so an
  // unchanged line must not be audited.
  ASSERT_EQ(rewrite("ann", second, web, "addPathname:/b"), kOk);
  ASSERT_EQ(rewrite("ann", second, web, "addPathname:/c"), kOk);
  // The value stays and the folder changes, which is audited as a deletion and takes the line out
  // of the stack.
  ASSERT_EQ(rewrite("ann", first, web, "addPathname:/a", kDeleted), kOk);
  const int other = createRecipe(ann, "other");
  ASSERT_EQ(answer(service.copyRecipeSettings(ann, other, web, copied)), kOk);

  EXPECT_THAT(stack(), ElementsAre(StrEq("addPathname:/c")));
  EXPECT_THAT(
      text::split(sql("SELECT desc, newval FROM actions WHERE type = 'repo.recipes' AND user = 'ann'"), '\n'),
      ElementsAre("addAttr|Add Attribute=addPathname:/a to recipe", "addAttr|Add Attribute=addPathname:/b to recipe",
                  text::cat("updateStack|Update Stack=addPathname:/c (#", second, ')'),
                  text::cat("deleteStack|Delete Stack=addPathname:/a (#", first, ')'),
                  text::cat("copySettings|Copy settings for recipe=", other, " to recipe=", web)));
  EXPECT_EQ(answer(service.setRecipeExtendedAttribute(ann, first, web, "n", "v", nullptr, "g", 6, 4, 4, kActive, id)),
            "Client: Bad request parameter. | Invalid (NULL) user name. ");
}

TEST_F(Recipes, TheBlueprintSeedFollowsTheStack) {
  const int tools = family.package("tools");
  const int ls = family.file(tools, "/bin/ls");
  // Six lines give three files, in the order of the stack. The package brings ls, the pathname
  // brings bash, and the last ID brings ls again, as duplicates are kept. Passed over are
  // addPathname, which is no blueprint line, the missing pathname and the line without data.
  for (const std::string& specification :
       {text::cat("blueprintPackageID:", tools), text::cat("addPathname:/bin"),
        text::cat("blueprintPathname:/bin/bash"), text::cat("blueprintPathname:/missing"), text::cat("blueprintFileID"),
        text::cat("blueprintFileID:", ls)}) {
    push(ann, web, specification);
  }
  ArrayOfFileInfo seed;
  ASSERT_EQ(answer(service.listBlueprintSeed(ann, web, seed)), kOk);
  EXPECT_THAT(
      itemsOf(seed, [](const t__FileInfo& file) { return text::cat(file.pkg.name, file.pathname, ' ', file.size); }),
      ElementsAre("tools/bin/ls 0", "bash/bin/bash 100", "tools/bin/ls 0"));

  // Data that is present but no number is not passed over like absent data: it fails the whole
  // request.
  push(ann, web, "blueprintFileID:none");
  EXPECT_THAT(answer(service.listBlueprintSeed(ann, web, seed)),
              testing::StartsWith("Server: Failed to get files for recipe 'web'."));
}

}  // namespace
