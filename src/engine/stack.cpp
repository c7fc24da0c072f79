/*
 * Looks up each instruction's keyword in a table of actions and runs the action on its data. Most
 * entries are built from small adapters: withID() turns the data into a number, and adding() and
 * removing() pass an operation on to the job's writer. A negative result means failure and leads
 * to a warning, after which the next instruction runs. Order matters, since a later instruction
 * can remove what an earlier one added.
 */
#include "engine/stack.h"

#include <functional>
#include <map>

#include "common/options/tool_failure.h"
#include "common/vocabulary/stackdefs.h"
#include "engine/blueprint.h"
#include "engine/dependencies.h"
#include "engine/job_run.h"
#include "engine/path_instructions.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmrepo/attributes/attributes.h"

namespace {

using Action = std::function<int(JobRun&, const std::string& data)>;

/// For data that is an id. What follows its digits is ignored; without digits the instruction fails.
Action withID(auto action) {
  // For example, "12 abc" runs the action with 12, and "abc" gives -1 without running it.
  return [action](JobRun& run, const std::string& data) {
    const auto id = leadingNumber(data, 10);
    return id ? action(run, *id) : -1;
  };
}

// The returned function takes `what` of any type, so it can stand behind withID() with a number or
// directly in the table with the text.
auto adding(auto operation) {
  return [operation](JobRun& run, const auto& what) { return run.contents.add(operation, what); };
}

auto removing(auto operation) {
  return [operation](JobRun& run, const auto& what) { return run.contents.remove(operation, what); };
}

Action onPath(PathMode mode) {
  return [mode](JobRun& run, const std::string& path) { return applyPathInstruction(run, path, mode); };
}

// Written out because the operation also needs the family's id, which adding() does not pass.
int addFiletype(JobRun& run, const std::string& type) {
  return run.contents.add(addFiletypeToJobContents, run.familyID(), type);
}

// Changes nothing in the job yet. The queue is processed once all instructions are done, so an
// application queued by the recipe still comes after the --postop instructions.
int queueApplication(JobRun& run, int id) {
  run.applicationQueue.push_back(id);
  run.log.notice("  Queueing Application ID = ", id);
  return 0;
}

/// addPackageName, removePackageName and addPackageGroup have no action, and fail as an unknown keyword does.
const std::map<std::string_view, Action> kActions = {
    {StackAddPathname, onPath(PathMode::Add)},
    {StackRemovePathname, onPath(PathMode::Remove)},
    {StackAddFileID, withID(adding(addFileToJobContents))},
    {StackRemoveFileID, withID(removing(removeFileFromJobContents))},
    {StackAddPackageID, withID(adding(addPackageToJobContents))},
    {StackRemovePackageID, withID(removing(removePackageFromJobContents))},
    {StackRemovePackageGroup, removing(removePackageGroupFromJobContents)},
    {StackAddFiletype, addFiletype},
    {StackRemoveFiletype, removing(removeFiletypeFromJobContents)},
    {StackBlueprintPathname, runBlueprintPathname},
    {StackBlueprintPackageID, withID(runBlueprintPackageID)},
    {StackBlueprintFileID, withID(runBlueprintFileID)},
    {StackAddApplicationID, withID(queueApplication)},
    {StackInitializeStack, initializeServerRoles},
};

void execute(JobRun& run, const std::string& instruction) {
  run.log.information("  Processing EA with Name = ", RecipeStackEAName, ", Value = ", instruction);
  std::string keyword;
  std::string data;
  splitStackSpecification(instruction, keyword, data);
  // An instruction without a keyword or without data is passed over, with no warning.
  if (keyword.empty() || data.empty()) return;

  run.log.information("    Stack Instruction '", keyword, "' with Data = '", data, "'.");
  const auto action = kActions.find(keyword);
  if (action == kActions.end() || action->second(run, data) < 0) {
    run.log.warning("Failed to generate any output for instruction '", instruction);
  }
}

}  // namespace

void applyStackInstructions(JobRun& run) {
  const int recipeID = run.recipe.getID();
  std::vector<QMExtendedAttribute> stack;
  // The whole stack is read before the first instruction runs, so a failure to read it leaves no
  // half-applied stack.
  if (std::string error; getRecipeEAValuesForEAName(run.repo(), recipeID, RecipeStackEAName, stack, error) < 0) {
    throw ToolFailure("Failed to get stack instructions for recipe ", recipeID, because(error));
  }
  run.log.information("Found ", stack.size(), " EAs for recipe #", recipeID);
  for (const QMExtendedAttribute& attribute : stack) execute(run, attribute.value);
  for (const std::string& instruction : run.settings.postops) execute(run, instruction);
}
