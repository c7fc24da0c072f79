#include "libqmrepo/platforms/server_roles.h"
#include "shell/support/transcript.h"
#include "support/family_builder.h"

namespace {

/// Family 1 has two kernels, a shell, and the server roles core (a base role), dns and web. Family 2 has one file.
class Recipes : public ShellTest {
 protected:
  Recipes() {
    FamilyBuilder family(repo);
    family.kernel(family.package("kernel"));
    family.file(family.package("bash"), "/bin/sh", std::string(1536, 'x'));
    family.kernel(family.package("kernel-new"), "2.6.32");
    family.sourcePackage();
    QMServerRole(repo, "core", family.id(), "The Core").setBase(true).pushToDatabase();
    for (const char* role : {"dns", "web"}) QMServerRole(repo, role, family.id(), role).pushToDatabase();

    FamilyBuilder other(repo, "Otherix", "2", "i386");
    other.file(other.package("ash"), "/bin/sh");
  }
};

TEST_F(Recipes, FilesAndKernelsAreFound) { play("recipes/files.txt"); }

TEST_F(Recipes, ARecipeIsAddedStackedAndPrinted) { play("recipes/adding.txt"); }

TEST_F(Recipes, RecipesAreCombined) { play("recipes/combining.txt"); }

TEST_F(Recipes, ARecipeIsChangedMovedAndDeleted) { play("recipes/changing.txt"); }

TEST_F(ShellTest, RecipeOptionsAreExplainedAndChecked) { play("recipes/options.txt"); }

TEST_F(ShellTest, RecipeCommandsFailWithoutTheService) {
  installation.stop("qmrepod");
  play("recipes/service_down.txt");
}

}  // namespace
