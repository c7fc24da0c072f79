#include "shell/recipes/lookups.h"

#include "common/vocabulary/stackdefs.h"
#include "shell/frame/records.h"

namespace {

RecipeRecord toRecipeRecord(const t__RecipeInfo& info) {
  return {.id = info.recipeID,
          .typeId = info.typeID,
          .objectId = info.objectID,
          .name = textOf(info.name),
          .os = textOf(info.os),
          .user = textOf(info.user),
          .group = textOf(info.group),
          .family = toNvra(info.family),
          .permission = {info.perm.user, info.perm.group, info.perm.other},
          .folderId = info.folder};
}

/// Makes a call, whose last argument is a folder's id, for each of the folders.
std::vector<RecipeRecord> fetchRecipes(ShellSession& session, const std::vector<FolderRecord>& folders,
                                       std::string_view failure, auto operation, const auto&... arguments) {
  std::vector<RecipeRecord> recipes;
  for (const FolderRecord& folder : folders) {
    const auto response = session.call(failure, operation, arguments..., folder.id);
    for (const t__RecipeInfo& info : items(response.recipes)) recipes.push_back(toRecipeRecord(info));
  }
  return recipes;
}

}  // namespace

std::vector<RecipeTypeRecord> getRecipeTypes(ShellSession& session) {
  return recordsOf(session.call("Unable to find any recipe types", &Vux::getRecipeTypes), toRecipeTypeRecord);
}

std::vector<std::string> getRecipeStack(ShellSession& session, int recipeId) {
  const auto response = session.call(text::cat("Unable to find stack data for recipe ", recipeId, '.'),
                                     &Vux::getEAValuesForRecipe, recipeId, RecipeStackEAName);
  return recordsOf(response.attributes, [](const t__ExtendedAttribute& attribute) { return textOf(attribute.value); });
}

RecipeRecord getRecipeById(ShellSession& session, int id) {
  return toRecipeRecord(session.call(text::cat("Failed to find recipe ", id), &Vux::getRecipeInfo, id).info);
}

std::vector<RecipeRecord> getRecipesFromFolders(ShellSession& session, const std::vector<FolderRecord>& folders) {
  return fetchRecipes(session, folders, "Failed to find any recipes.", &Vux::getRecipesFromFolder);
}

std::vector<RecipeRecord> findRecipes(ShellSession& session, int id, const std::string& name,
                                      const std::vector<FolderRecord>& folders) {
  if (id > 0) return {getRecipeById(session, id)};
  return fetchRecipes(session, folders, "Unable to find any recipes", &Vux::getNamedRecipeFromFolder, name);
}

std::optional<RecipeRecord> findUniqueRecipe(ShellSession& session, int id, const std::string& name,
                                             const std::vector<FolderRecord>& folders) {
  std::vector<RecipeRecord> recipes;
  succeeds([&] { recipes = findRecipes(session, id, name, folders); });
  if (recipes.size() != 1) return std::nullopt;
  return recipes.front();
}
