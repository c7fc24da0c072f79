// The files that a recipe's stack names as the seed of its jobs' blueprints.
#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/files/find_version.h"
#include "service/frame/conversions.h"
#include "service/recipes/recipes.h"
#include "service/recipes/stack_data.h"

namespace {

/// The version of exactly that path which suits the recipe's base object best.
std::optional<int> bestVersion(Repo* repo, const QMRecipeInfo& recipe, const QMFamily& family,
                               const std::string& path) {
  std::string foundPath;
  std::string errmsg;
  const int id = findVersion(repo, recipe.getBaseObjectID(), path, family.getArch(), /*exact=*/1, foundPath, errmsg);
  if (id <= 0 || foundPath != path) return std::nullopt;
  return id;
}

}  // namespace

std::vector<QMFileInfo> getBlueprintSeedFiles(const Request& request, const QMRecipeInfo& recipe) {
  const std::string ofRecipe = text::cat(" for recipe '", recipe.getName(), "'.");
  const auto stack = request.list<QMExtendedAttribute>(": Failed to get stack instructions" + ofRecipe,
                                                       getRecipeEAValuesForEAName, recipe.getID(), RecipeStackEAName);
  const QMFamily family = familyOf(request, recipe);

  std::vector<QMFileInfo> files;
  const auto append = [&](const auto& read, int id) {
    request.call(": Failed to get files" + ofRecipe, read, id, files);
  };
  for (const QMExtendedAttribute& specification : stack) {
    std::string instruction;
    std::string data;
    splitStackSpecification(specification.value, instruction, data);
    if (data.empty()) continue;
    if (instruction == StackBlueprintFileID) {
      append(getQMFileInfoForFileID, stringToInt(data));
    } else if (instruction == StackBlueprintPackageID) {
      append(getFilesForPackage, stringToInt(data));
    } else if (instruction == StackBlueprintPathname) {
      if (const auto id = bestVersion(request.repo(), recipe, family, data)) append(getQMFileInfoForFileID, *id);
    }
  }
  return files;
}

int qmt__listBlueprintSeed(soap* context, const char* hmac, int recipeID, ArrayOfFileInfo& files) {
  return serve(context, __func__, [&](Request& request) {
    checkId(recipeID, kRecipe);
    request.authorize(hmac, {QMPrivilege::DABData});
    request.fill(files, getBlueprintSeedFiles(request, loadRecipe(request, recipeID, Access::Read)), toSoapFileInfo);
  });
}
