// The listings of recipes, and of the types of recipe that a family offers.
#include <utility>

#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/recipes/lookups.h"
#include "shell/recipes/recipe_options.h"

using namespace DabOptions;

namespace {

const Columns kRecipeTable{
    {{"id", 6}, {"name", -24}, {"typeid", 6}, {"objid", 6}, {"osname", -8}, {"user", -8}, {"group", -8}, {"perm"}}};

std::string recipeTypeName(int typeId, const std::vector<RecipeTypeRecord>& types) {
  const auto type = std::ranges::find(types, typeId, &RecipeTypeRecord::id);
  return type == types.end() ? "" : type->displayName;
}

void printRecipe(const RecipeRecord& recipe, std::string_view typeName, const std::vector<std::string>& stack) {
  kRecipeTable.printRow(recipe.id, recipe.name, recipe.typeId, recipe.objectId, recipe.os, recipe.user, recipe.group,
                        permissionString(recipe.permission));
  printDetail("Runtime environment", typeName);
  if (!stack.empty()) printLine(kDetailIndent, "Recipe stacks: ");
  for (const std::string& specification : stack) printLine(kDetailIndent, kDetailIndent, specification);
}

void printFamily(const Nvra& family) {
  printDetail("Family name", family.name);
  printDetail("Family version", family.version);
  printDetail("Family release", family.release);
  printDetail("Family arch", family.arch);
  printDetail("Family id", family.id);
}

void printBlueprintSeed(ShellSession& session, int recipeId) {
  const std::string failure = text::cat("Unable to find recipe contents for id ", recipeId);
  const auto files = recordsOf(session.call(failure, &Vux::listBlueprintSeed, recipeId), toFileRecord);
  if (files.empty()) {
    printLine(kDetailIndent, "No files in recipe.");
    return;
  }
  printLine(
      kDetailIndent,
      "FileId family package path                             Package    Version    Release Arch  family package");
  for (const FileRecord& file : files) {
    printLine(kDetailIndent, text::format("%6d %6d %7d %-32s %-10s %-10s %-7s %-8s", file.fileId, file.family.id,
                                          file.pkg.id, file.pathname.c_str(), file.pkg.name.c_str(),
                                          file.pkg.version.c_str(), file.pkg.release.c_str(), file.pkg.arch.c_str()));
  }
}

int printRecipesCommand(ShellSession& session, const DabOptionData& options) {
  const auto folders = getFolderTypes(session);
  const auto types = getRecipeTypes(session);
  const auto recipes = options.namesRecipe() ? findRecipes(session, options.recipeId(), options.recipeName, folders)
                                             : getRecipesFromFolders(session, folders);
  if (recipes.empty()) printError("No recipes are accessible. ");
  const int folderId = listedFolder(folders, options.folder).id;

  bool first = true;
  for (const RecipeRecord& recipe : recipes) {
    if (recipe.folderId != folderId) continue;
    session.attempt([&] {
      const auto stack = getRecipeStack(session, recipe.id);
      if (std::exchange(first, false)) kRecipeTable.printHeader();
      printRecipe(recipe, recipeTypeName(recipe.typeId, types), stack);
      if (options.verbose) printFamily(recipe.family);
      if (options.verboseFiles) printBlueprintSeed(session, recipe.id);
    });
    session.releaseResponses();  // Or the files of every recipe would pile up.
  }
  return 0;
}

int printEnvTypesCommand(ShellSession& session, const DabOptionData& options) {
  const auto families = getAvailableFamilies(session);
  const FamilyRecord* family = findFamily(families, options.familyId);
  if (!family) fail("Family data not found for ID ", options.familyId, '.');
  const Columns table{{{"id", 6}, {"envtype", 32}}};
  table.printHeader();
  for (const RecipeTypeRecord& type : family->recipeTypes) table.printRow(type.id, type.displayName);
  return 0;
}

void setVerbose(DabOptionData& options, const OptionArgument& argument) {
  if (argument.text.empty()) {
    options.verbose = true;
  } else if (argument.text == "files") {
    options.verboseFiles = true;
  } else {
    printError("--verbose value of \"", argument.text, "\" is not valid and is ignored.");
  }
}

const Option<DabOptionData> kVerbose("verbose", "n", "print additional recipe detail type", setVerbose);

const CommandGroup<DabOptionData> kCommands = {
    {.verb = "print",
     .noun = "envtypes",
     .options = {kFamilyId},
     .help = {.lines = {"Print a list of recipe runtime environment types for a given family in the repository."}},
     .run = printEnvTypesCommand},
    {.verb = "print",
     .noun = "recipes",
     .options = {kRecipeId, kRecipeName, kVerbose.valueOptional().repeatable(), kFolder},
     .help = {.lines = {"--verbose adds full details about the recipe to the output.",
                        "--verbose=files lists the files in the recipe.",
                        "Both forms of --verbose may be used in a single print recipes command."}},
     .run = printRecipesCommand},
};

}  // namespace
