// Finding and reading recipes. A list leaves out what the caller may not read.
#include "service/frame/conversions.h"
#include "service/recipes/recipes.h"

namespace {

void toSoapRecipeInfo(const Request& request, const QMRecipeInfo& recipe, t__RecipeInfo& info) {
  const QMFamily family = familyOf(request, recipe);
  info.name = request.copy(recipe.getName());
  info.recipeID = recipe.getID();
  info.typeID = recipe.getRecipeType().getID();
  info.objectID = recipe.getBaseObjectID();
  toSoapNVRA(request, family, info.family);
  info.os = request.copy(family.getOS());
  toSoapOwnership(request, recipe, info);
  info.folder = recipe.getFolderID();
}

std::vector<QMRecipeInfo> recipesIn(const Request& request, int folderID) {
  return request.listThrowing<QMRecipeInfo>(": Failed to get existing recipes.", [&](Repo* repo, auto& recipes) {
    QMRecipeInfo::getRecipes(repo, recipes, -1, -1, folderID);
  });
}

std::vector<QMRecipeInfo> recipesNamed(const Request& request, const std::string& name, int folderID) {
  const auto folder =
      request.load<QMFolderType>(folderID, text::cat(": Failed to get folder data for folder (id = ", folderID, ")."));
  std::vector<QMRecipeInfo> recipes;
  if (folder.getName() == QMFolderType::ActiveFolder) {
    const auto recipe = request.find<QMRecipeInfo>(
        name, text::cat(": Failed to get recipe data for '", name, "' from folder (id = ", folderID, ")."));
    if (recipe) recipes.push_back(*recipe);
  } else {
    recipes = recipesIn(request, folderID);
    std::erase_if(recipes, [&](const QMRecipeInfo& recipe) { return recipe.getName() != name; });
  }
  return recipes;
}

void listRecipesInFolder(Request& request, const char* hmac, int folderID, qmt__ArrayOfRecipeInfo& list) {
  checkId(folderID, "folder");
  request.authorize(hmac, {QMPrivilege::DABData});
  request.fill(list, request.readable(recipesIn(request, request.folder(folderID).getID())), toSoapRecipeInfo);
}

}  // namespace

QMRecipeInfo loadRecipe(const Request& request, int id) {
  return request.load<QMRecipeInfo>(id, kRecipe, ": Unable to get recipe data.",
                                    text::cat(": Failed to get recipe data for recipe (id = ", id, ")."));
}

QMRecipeInfo loadRecipe(const Request& request, int id, Access access) {
  QMRecipeInfo recipe = loadRecipe(request, id);
  request.requireAccess(recipe, access, kRecipe);
  return recipe;
}

QMFamily familyOf(const Request& request, const QMRecipeInfo& recipe) {
  return request.load<QMFamily>(recipe.getFamilyID(),
                                text::cat(": Failed to get family data for recipe '", recipe.getName(), "'."));
}

int qmt__namedRecipeExists(soap* context, const char* hmac, const char* name, t__IDResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkArgument(!isEmpty(name), "Invalid (NULL or empty) recipe name.");
    request.authorize(hmac, {QMPrivilege::DABData});
    const auto recipe =
        request.find<QMRecipeInfo>(name, text::cat(": Failed to get recipe data for recipe '", name, "'."));
    response.status = recipe ? 0 : -1;
    response.id = recipe ? recipe->getID() : -1;
  });
}

int qmt__getRecipeInfo(soap* context, const char* hmac, int recipeID, qmt__getRecipeInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(recipeID, kRecipe);
    request.authorize(hmac, {QMPrivilege::DABData});
    toSoapRecipeInfo(request, loadRecipe(request, recipeID, Access::Read), response.info);
  });
}

int qmt__getNamedRecipeFromFolder(soap* context, const char* hmac, const char* name, int FolderID,
                                  qmt__ArrayOfRecipeInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(FolderID, "folder");
    checkArgument(!isEmpty(name), "Invalid (NULL or empty) name specified.");
    request.authorize(hmac, {QMPrivilege::DABData});
    request.fill(response.recipes, request.readable(recipesNamed(request, name, FolderID)), toSoapRecipeInfo);
  });
}

int qmt__getRecipesFromFolder(soap* context, const char* hmac, int folderID, qmt__ArrayOfRecipeInfoResponse& response) {
  return serve(context, __func__,
               [&](Request& request) { listRecipesInFolder(request, hmac, folderID, response.recipes); });
}

int qmt__getAvailableRecipes(soap* context, const char* hmac, qmt__ArrayOfRecipeInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    listRecipesInFolder(request, hmac, request.activeFolder().getID(), response.recipes);
  });
}
