// Changing a recipe: its name, owner, permissions and folder, and what another recipe is stacked onto it.
#include "libqmrepo/recipes/stacking.h"
#include "service/frame/conversions.h"
#include "service/frame/ownership.h"
#include "service/recipes/recipes.h"

namespace {

/// The object of the two permission operations, which know no other type than "recipe".
QMRecipeInfo targetObject(const Request& request, const char* objType, int id) {
  if (text::orEmpty(objType) != kRecipe) {
    throw clientFault(text::cat("Invalid target object type: ", text::orEmpty(objType)),
                      "Only object type of 'recipe' currently supported");
  }
  QMRecipeInfo recipe(request.repo(), id);
  checkArgument(recipe.isUpToDate(), noRecord(kRecipe, id));
  return recipe;
}

QMRecipeInfo sideOfCopy(const Request& request, std::string_view side, int id, Access access,
                        std::string_view missing) {
  auto recipe = request.load<QMRecipeInfo>(
      id, kRecipe, missing, text::cat(": Failed to get recipe data for ", side, " recipe (id = ", id, ")."));
  request.requireAccess(recipe, access, kRecipe);
  return recipe;
}

}  // namespace

int qmt__getPermissions(soap* context, const char* hmac, const char* objType, int id, t__permissions& response) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::DABData});
    toSoapOwnership(request, targetObject(request, objType, id), response);
  });
}

int qmt__setPermissions(soap* context, const char* hmac, const char* objType, int id, t__perm permissions,
                        t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::DABAttr});
    QMRecipeInfo recipe = targetObject(request, objType, id);
    // Owners can always undo having locked themselves out.
    if (recipe.getUserName() != request.user()) request.requireAccess(recipe, Access::Write, kRecipe);

    recipe.setUserPermissions(permissions.user)
        .setGroupPermissions(permissions.group)
        .setOthersPermissions(permissions.other);
    request.store(recipe, ": Failed to set permissions.");
  });
}

int qmt__setRecipeInfo(soap* context, const char* hmac, int recipeID, const char* name, const char* user,
                       const char* group, int userPermissions, int groupPermissions, int othersPermissions,
                       int folderID, qmt__setRecipeInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(recipeID, "Recipe")
        .id(folderID, "folder")
        .nonEmpty(name, "Recipe name")
        .nonEmpty(user, "owner")
        .nonEmpty(group, "group of owner")
        .check();
    request.identify(hmac);
    QMRecipeInfo recipe = loadRecipe(request, recipeID);
    response.id = recipeID;

    const Ownership ownership{user, group, userPermissions, groupPermissions, othersPermissions};
    const bool changed = request.requireForChanges(
        {{QMPrivilege::DABAttr, ownership != Ownership::of(recipe) || folderID != recipe.getFolderID()},
         {QMPrivilege::DABData, name != recipe.getName()}},
        text::cat("recipe '", recipe.getName(), '\''));
    if (!changed) return;
    request.requireAccess(recipe, Access::Write, kRecipe);

    ownership.applyTo(recipe);
    recipe.setName(name).setFolder({request.repo(), folderID});
    const std::string update = text::cat("update recipe data for recipe (id = ", recipeID, ").");
    request.store(recipe, ": Failed to " + update,
                  {.incomplete = ": Unable to " + update,
                   .duplicate = text::cat(": Unable to rename recipe (id = ", recipeID, ") to '", name, "'."),
                   .duplicateDetail = kRecipeNameTaken});
  });
}

int qmt__copyRecipeSettings(soap* context, const char* hmac, int fromRecipeID, int toRecipeID,
                            qmt__copyRecipeSettingsResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(fromRecipeID, "source Recipe").id(toRecipeID, "destination Recipe").check();
    request.authorize(hmac, {QMPrivilege::DABData});
    const std::string both = text::cat("recipe (id = ", fromRecipeID, ") to recipe (id = ", toRecipeID, ").");
    const auto from =
        sideOfCopy(request, "source", fromRecipeID, Access::Read, ": Unable to copy settings from " + both);
    const auto to = sideOfCopy(request, "destination", toRecipeID, Access::Write, ": Unable to add " + both);

    response.id =
        request.call(text::cat(": Failed to add recipe '", from.getName(), "' to recipe '", to.getName(), "'."),
                     appendDABToDAB, fromRecipeID, toRecipeID, request.user(), request.groups());
    request.audit(kRecipeActions, "copySettings", toRecipeID,
                  text::cat("Copy settings for recipe=", fromRecipeID, " to recipe=", toRecipeID));
  });
}
