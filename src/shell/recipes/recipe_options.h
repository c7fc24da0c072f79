// The option record of the recipe commands, and the options that several of them take.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/frame/options.h"

struct DabOptionData {
  /// Of recipes, in the order of the command line.
  std::vector<int> ids;
  std::string recipeName;
  std::string userName;
  std::string groupName;
  std::optional<int> permissions;
  std::string path;
  int fileId = -1;
  int kernelId = -1;
  int familyId = -1;
  bool verbose = false;
  bool verboseFiles = false;
  std::string folder;
  std::vector<std::string> stacks;
  std::string envType;
  std::string objectType;
  std::vector<std::string> serverRoles;

  /// For the commands on one recipe: the first id, or 0.
  int recipeId() const { return ids.empty() ? 0 : ids.front(); }
  bool namesRecipe() const { return !ids.empty() || !recipeName.empty(); }
};

namespace DabOptions {

inline const Option kRecipeId("recipeid", "r", "recipe ID number", &DabOptionData::ids, positiveIdAsTyped("recipe id"));
inline const Option kRecipeName("recipename", "n", "recipe name", &DabOptionData::recipeName, NonEmptyText{});
inline const Option kFolder = Option("folder", "f", "folder name", &DabOptionData::folder, NonEmptyText{}).repeatable();
inline const Option kFamilyId =
    Option("familyid", "f", "family id (family record id)", &DabOptionData::familyId, positiveIdAsTyped("family id"))
        .valueName("family id")
        .required();

}  // namespace DabOptions
