// The commands that change a recipe's name, owner, permissions or folder.
#include "shell/frame/command.h"
#include "shell/frame/permission_option.h"
#include "shell/recipes/lookups.h"
#include "shell/recipes/recipe_options.h"

using namespace DabOptions;

namespace {

/// The only recipe that the options name.
RecipeRecord selectRecipe(ShellSession& session, const DabOptionData& options, const std::vector<FolderRecord>& folders,
                          std::string_view verb) {
  if (!options.namesRecipe()) fail("qmsh ", verb, " recipe requires a --recipename or --recipeid option");
  const auto recipes = findRecipes(session, options.recipeId(), options.recipeName, folders);
  if (recipes.empty()) {
    if (verb != "move") fail("No recipes are accessible. ");
    printError("No such recipe is accessible. ");
  }
  if (recipes.size() != 1) fail(kRecipeNotFound);
  return recipes.front();
}

/// The recipe as it is to be: the service wants every attribute, changed or not.
RecipeRecord prepareRecipeUpdate(ShellSession& session, const DabOptionData& options, std::string_view verb) {
  const auto folders = getFolderTypes(session);
  RecipeRecord recipe = selectRecipe(session, options, folders, verb);
  applyIfGiven(recipe.name, options.recipeName);  // A name beside an id renames the recipe.
  applyIfGiven(recipe.user, options.userName);
  applyIfGiven(recipe.group, options.groupName);
  if (options.permissions) recipe.permission = splitPermissionDigits(*options.permissions);
  if (!options.folder.empty()) {
    const auto folderId = folderIdForName(folders, options.folder);
    if (!folderId) fail("Could not find folder '", options.folder, '\'');
    recipe.folderId = *folderId;
  }
  return recipe;
}

int applyRecipeUpdate(ShellSession& session, const DabOptionData& options, std::string_view verb) {
  const RecipeRecord recipe = prepareRecipeUpdate(session, options, verb);
  const PermissionDigits& digits = recipe.permission;
  session.callChecked(text::cat("Unable to update recipe '", recipe.name, '\''), &Vux::setRecipeInfo, recipe.id,
                      recipe.name, recipe.user, recipe.group, digits.user, digits.group, digits.other, recipe.folderId);
  return 0;
}

int updateRecipeCommand(ShellSession& session, const DabOptionData& options) {
  return applyRecipeUpdate(session, options, "update");
}

int moveRecipeCommand(ShellSession& session, const DabOptionData& options) {
  return applyRecipeUpdate(session, options, "move");
}

int deleteRecipeCommand(ShellSession& session, DabOptionData options) {
  options.folder = kDeletedFolder;
  return applyRecipeUpdate(session, options, "delete");
}

/// As messages name it: "'recipe:7'".
std::string targetObject(const DabOptionData& options) {
  if (options.objectType != "recipe") fail("Invalid object type: may only be 'recipe'.");
  return text::cat('\'', options.objectType, ':', options.recipeId(), '\'');
}

int updatePermissionsCommand(ShellSession& session, const DabOptionData& options) {
  const PermissionDigits digits = splitPermissionDigits(options.permissions.value());
  t__perm permissions;
  permissions.user = digits.user;
  permissions.group = digits.group;
  permissions.other = digits.other;
  session.call("Unable to set permissions for object " + targetObject(options), &Vux::setPermissions,
               options.objectType, options.recipeId(), permissions);
  return 0;
}

int printPermissionsCommand(ShellSession& session, const DabOptionData& options) {
  const auto access = session.call("Unable to get permissions for object " + targetObject(options),
                                   &Vux::getPermissions, options.objectType, options.recipeId());
  const Columns table{{{"id", 6}, {"owner", 10}, {"group", 10}, {"permissions", 15}}};
  table.printHeader();
  table.printRow(options.recipeId(), text::orEmpty(access.user), text::orEmpty(access.group),
                 permissionString(access.perm.user, access.perm.group, access.perm.other));
  return 0;
}

const Option kUser = Option("user", "u", "User name", &DabOptionData::userName, NonEmptyText{}).valueName("username");
const Option kGroup =
    Option("group", "g", "Group name", &DabOptionData::groupName, NonEmptyText{}).valueName("groupname");
const Option kPermission = permissionOption("p", &DabOptionData::permissions,
                                            "--{option} option given too little permission, less than 0600 {text}");

const Option kObjectType = Option("objecttype", "t", "target object type", &DabOptionData::objectType, NonEmptyText{})
                               .valueName("target type name")
                               .required();
const Option kObjectId = Option("id", "i", "target ID", &DabOptionData::ids, positiveIdAsTyped("recipe id")).required();
constexpr char kNoPermission[] = "--{option} option not a valid permission ({text})";
const Option kPermissions("permissions", "p", "target permissions (octal)", &DabOptionData::permissions,
                          Number{
                              .base = 8, .least = 0, .ifLess = kNoPermission, .most = 0777, .ifMore = kNoPermission});
constexpr char kObjectTypeHelp[] = "Currently, objecttype may only be 'recipe'.";

const CommandGroup<DabOptionData> kCommands = {
    {.verb = "delete", .noun = "recipe", .options = {kRecipeId.repeatable(), kRecipeName}, .run = deleteRecipeCommand},
    {.verb = "move",
     .noun = "recipe",
     .options = {kRecipeId.repeatable(), kRecipeName.repeatable(), kFolder.required()},
     .help = {.lines = {"Move a recipe into a specified folder. "}},
     .run = moveRecipeCommand},
    {.verb = "update",
     .noun = "recipe",
     .options = {kRecipeId.repeatable(), kRecipeName, kUser.repeatable(), kGroup.repeatable(),
                 kPermission.repeatable()},
     .help = {.lines = {"Update specified fields in a single recipe. "}},
     .run = updateRecipeCommand},
    {.verb = "print",
     .noun = "permissions",
     .options = {kObjectType, kObjectId},
     .help = {.lines = {"Print the access permissions for an object in the repository.", kObjectTypeHelp}},
     .run = printPermissionsCommand},
    {.verb = "update",
     .noun = "permissions",
     .options = {kObjectType, kObjectId, kPermissions.valueName("permissions").required()},
     .help = {.lines = {"Update the access permissions for an object in the repository.",
                        "Permissions are give in octal, similarly to the chmod command,",
                        "  so that rwxr-xr-x would give 0755.", kObjectTypeHelp}},
     .run = updatePermissionsCommand},
};

}  // namespace
