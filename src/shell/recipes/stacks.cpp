#include "shell/recipes/stacks.h"

#include "common/vocabulary/stackdefs.h"
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/recipes/lookups.h"

using namespace DabOptions;

Option<DabOptionData> stackOption() {
  const auto read = [](const OptionArgument& argument) {
    std::string specification = NonEmptyText{}(argument);
    if (!isValidStackSpecification(specification)) {
      argument.refuse("--{option} option argument is not a valid stack specification.");
    }
    return specification;
  };
  return Option("stack", "s", "stack specification", &DabOptionData::stacks, read).repeatable();
}

void printStackSpecificationHelp() {
  const int indent = CommandHelp{}.indent;
  printHelpLines(indent, {"Recipe stack specifications take the form: ", " <stack_instruction>:<data>"});
  printLine();
  printHelpLines(indent, {"where <stack_instruction> is one of: "});
  for (const std::string_view keyword : kStackKeywords) {
    if (keyword != StackInitializeStack) printHelpLines(indent, {text::cat('\'', keyword, '\'')});
  }
}

bool validateStack(ShellSession& session, int familyId, const std::string& specification) {
  constexpr int kNoRecipe = -1;
  std::string instruction;
  std::string data;
  splitStackSpecification(specification, instruction, data);

  bool valid = false;
  session.attempt([&] {
    const auto verdict = session.call(text::cat("Unable to validate stack '", specification, "'."),
                                      &Vux::validateStackInstruction, familyId, kNoRecipe, instruction, data);
    valid = verdict.status != 0;
    if (valid) return;
    printLine("Stack instruction '", specification, "' is not valid for family ", familyId,
              " (reason: ", textOf(verdict.reason), "). ");
  });
  return valid;
}

void StackWriter::store(const std::string& specification) const {
  session.call(text::cat("Unable to add stack '", specification, "' to ", recipeIsNew ? "new " : "", "recipe '",
                         recipeName, "' (id= ", recipeId, ')'),
               &Vux::newRecipeExtendedAttribute, recipeId, RecipeStackEAName, specification);
}

bool StackWriter::add(const std::string& specification) const {
  if (!validateStack(session, familyId, specification)) return false;
  store(specification);
  return true;
}

void StackWriter::addEach(const std::vector<std::string>& specifications) const {
  for (const std::string& specification : specifications) {
    if (add(specification)) continue;
    printError("Unable to add stack specification '", specification, "' to recipe '", recipeName, '\'');
  }
}

namespace {

int addStackToRecipeCommand(ShellSession& session, const DabOptionData& options) {
  if (!options.namesRecipe()) fail("Either a recipe name or id must be provided.");
  const auto recipes = findRecipes(session, options.recipeId(), options.recipeName, getFolderTypes(session));
  if (recipes.size() != 1) fail(kRecipeNotFound);

  const RecipeRecord& recipe = recipes.front();
  StackWriter{session, recipe.family.id, recipe.id, recipe.name, /*recipeIsNew=*/false}.addEach(options.stacks);
  printLine(recipe.id);
  return 0;
}

int testStackCommand(ShellSession& session, const DabOptionData& options) {
  for (const std::string& specification : options.stacks) {
    if (!validateStack(session, options.familyId, specification)) continue;
    const auto estimate = session.call(text::cat("Unable to get size estimate for stack '", specification, "'."),
                                       &Vux::getSizeEstimateForStackInstruction, options.familyId, specification);
    printLine("Stack instruction '", specification, "' is valid and would represent a change of ",
              formatByteSize(estimate.size), " in the size of a job.");
  }
  return 0;
}

const CommandGroup<DabOptionData> kCommands = {
    {.verb = "add",
     .noun = "stacktorecipe",
     .options = {kRecipeId.description("Recipe id (recipe record id)").valueName("Recipe id"),
                 kRecipeName.description("Recipe name"), stackOption().required()},
     .help = {.lines = {"Add a new stack specification to an existing recipe.",
                        "You must specify either the recipe ID or the recipe name."},
              .more = printStackSpecificationHelp},
     .run = addStackToRecipeCommand},
    {.verb = "test",
     .noun = "stack",
     .options = {kFamilyId, stackOption().required()},
     .help = {.lines = {"Test a stack specification for validity and estimated size."},
              .more = printStackSpecificationHelp},
     .run = testStackCommand},
};

}  // namespace
