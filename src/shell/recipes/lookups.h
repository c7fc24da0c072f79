// Recipes as the shell's command groups see them, and the calls that fetch them.
//
// Every call is a new connection, so a record holds only what one answer brings: the few commands that need a recipe's
// stack or the name of its type ask for them. A call that fails ends the command, as `ShellSession::call` does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/catalogue/lookups.h"
#include "shell/frame/output.h"
#include "shell/system/folders.h"

/// What commands say when `findUniqueRecipe` has no answer.
inline constexpr char kRecipeNotFound[] = "Recipe not found (id wrong or name wrong or name not unique) ";

struct RecipeRecord {
  int id = -1;
  int typeId = -1;
  /// The kernel file or the source package that it builds on.
  int objectId = -1;
  std::string name;
  std::string os;
  std::string user;
  std::string group;
  Nvra family;
  PermissionDigits permission;
  int folderId = -1;
};

std::vector<RecipeTypeRecord> getRecipeTypes(ShellSession& session);

/// The recipe's stack specifications, in the order in which they were stored.
std::vector<std::string> getRecipeStack(ShellSession& session, int recipeId);

/// From whichever folder holds it. An id that no recipe has is a failure.
RecipeRecord getRecipeById(ShellSession& session, int id);

std::vector<RecipeRecord> getRecipesFromFolders(ShellSession& session, const std::vector<FolderRecord>& folders);

/// The recipe with the id, if that is positive; else all that have the name in any of the folders.
std::vector<RecipeRecord> findRecipes(ShellSession& session, int id, const std::string& name,
                                      const std::vector<FolderRecord>& folders);

/// Nothing if `findRecipes` finds none or several, or if it fails: that is reported, and the command goes on.
std::optional<RecipeRecord> findUniqueRecipe(ShellSession& session, int id, const std::string& name,
                                             const std::vector<FolderRecord>& folders);
