// The commands that make a recipe: from a family's kernel or source package, or out of other recipes.
//
// A recipe is stored in several requests and none is undone: a failure on the way leaves what was stored so far, and
// no id is printed.
#include <set>

#include "common/vocabulary/stackdefs.h"
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/recipes/files.h"
#include "shell/recipes/lookups.h"
#include "shell/recipes/stacks.h"

using namespace DabOptions;

namespace {

using RoleNames = std::set<std::string>;

/// What a recipe builds on.
struct BaseObject {
  /// A kernel file, or a source package.
  int id = -1;
  /// The package that holds it, or is it.
  int packageId = -1;

  std::string asFile() const { return text::cat(StackAddFileID, StackSeparator, id); }
  std::string asPackage() const { return text::cat(StackAddPackageID, StackSeparator, packageId); }
};

bool recipeNameInUse(ShellSession& session, const std::string& name) {
  const std::string failure = text::cat("Unable to check for existence of recipe '", name, "'.");
  return session.call(failure, &Vux::namedRecipeExists, name).status == 0;
}

void requireUnusedName(ShellSession& session, const std::string& name) {
  if (recipeNameInUse(session, name))
    fail("Recipe name \"", name, "\" is in use already. Duplicate names not allowed.");
}

FileRecord getKernelFile(ShellSession& session, int kernelId) {
  return orFail([&] { return getFileInfo(session, kernelId); },
                text::cat("File info not found for kernel ID ", kernelId, '.'));
}

/// The family's base roles, and those of its other roles that are wanted.
RoleNames selectRoles(ShellSession& session, int familyId, const std::vector<std::string>& wanted = {}) {
  RoleNames names;
  for (const ServerRoleRecord& role : getServerRoles(session, familyId, kAllServerRoles)) {
    if (role.isBase || std::ranges::count(wanted, role.name) > 0) names.insert(role.name);
  }
  return names;
}

/// Empty if there is no role.
std::string initSpecification(const RoleNames& roles) {
  std::string specification;
  joinStackSpecification(StackInitializeStack, text::join(roles, ListSeparator), specification);
  return specification;
}

// ---- add recipe ----

/// The first of the family's types whose name contains the text, in any case.
RecipeTypeRecord findEnvType(ShellSession& session, int familyId, const std::string& envType) {
  const auto families = getAvailableFamilies(session);
  const FamilyRecord* family = findFamily(families, familyId);
  if (!family) fail("Family info not found for ID ", familyId, '.');
  for (const RecipeTypeRecord& type : family->recipeTypes) {
    if (text::lower(type.displayName).find(text::lower(envType)) != std::string::npos) return type;
  }
  fail("Runtime environment type '", envType, "' is not valid.\nUse 'qmsh print envtypes' to see a valid list.");
}

BaseObject findKernel(ShellSession& session, int familyId, int kernelId) {
  const FileRecord file = getKernelFile(session, kernelId);
  if (file.family.id != familyId) printError("File ", kernelId, " does not come from family ", familyId, '.');
  if (!isKernelOfFamily(session, familyId, kernelId)) fail("File ", kernelId, " is not a valid kernel.");
  return {kernelId, file.pkg.id};
}

BaseObject findSourcePackage(ShellSession& session, int familyId) {
  const std::string failure = text::cat("Unable to find source package for family '", familyId, '\'');
  const auto packages = items(session.callChecked(failure, &Vux::getSourcePackageForFamily, familyId).packages);
  if (packages.size() != 1) {
    fail("Expected one source package for family ", familyId, ", but got ", packages.size(), '.');
  }
  return {packages.front().id, packages.front().id};
}

BaseObject findBaseObject(ShellSession& session, const RecipeTypeRecord& type, const DabOptionData& options) {
  if (type.objectType == SourcePackage) return findSourcePackage(session, options.familyId);
  if (type.objectType != Kernel) return {};
  if (options.kernelId < 1) fail("Environment type '", type.displayName, "' requires a kernel ID (none specified).");
  return findKernel(session, options.familyId, options.kernelId);
}

void warnOfBareRecipe(const RecipeTypeRecord& type) {
  printError("Warning: You have created a ", type.displayName, " recipe with no ");
  printError("  stack instructions.  Your runtime environment will ");
  printError("  have minimal functionality.");
  printError("  Use 'qmsh add stacktorecipe' to update this recipe.");
}

int addRecipeCommand(ShellSession& session, const DabOptionData& options) {
  const std::string& name = options.recipeName;
  requireUnusedName(session, name);
  const RecipeTypeRecord type = findEnvType(session, options.familyId, options.envType);
  const BaseObject base = findBaseObject(session, type, options);
  const std::string init =
      type.needsStackInit ? initSpecification(selectRoles(session, options.familyId, options.serverRoles)) : "";

  const std::string failure = text::cat("Unable to create recipe '", name, '\'');
  const int id = session.call(failure, &Vux::newRecipe, name, type.id, base.id).id;
  if (type.hasStackInstructions) {
    const StackWriter stack{session, options.familyId, id, name, /*recipeIsNew=*/true};
    if (!stack.add(type.needsKernelEnv ? base.asPackage() : base.asFile())) fail(failure);
    if (!init.empty() && !stack.add(init)) fail(failure);
    stack.addEach(options.stacks);
    const bool rolesRequested = type.needsStackInit && !options.serverRoles.empty();
    if (options.stacks.empty() && !rolesRequested) warnOfBareRecipe(type);
  }
  printLine(id);
  return 0;
}

// ---- combine recipes ----

struct Source : RecipeRecord {
  std::vector<std::string> stack;
};

std::vector<Source> getSources(ShellSession& session, const std::vector<int>& ids) {
  std::vector<Source> sources;
  for (const int id : ids) {
    if (findByIdOrName(sources, id, "")) fail("Recipe ", id, " appears in the input list twice, exiting.");
    sources.push_back(orFail(
        [&] {
          return Source{getRecipeById(session, id), getRecipeStack(session, id)};
        },
        text::cat("Error retrieving data for recipe ", id, ", exiting.")));
  }
  return sources;
}

BaseObject findSharedKernel(ShellSession& session, const std::vector<Source>& sources) {
  const int kernelId = sources.front().objectId;
  const FileRecord file = getKernelFile(session, kernelId);
  if (!isKernelOfFamily(session, file.family.id, kernelId)) {
    fail("File ", kernelId, " is not a valid kernel, exiting.");
  }
  for (const Source& source : sources) {
    if (source.objectId != kernelId) fail("All input recipes must have matching kernels, exiting.");
  }
  return {kernelId, file.pkg.id};
}

/// The type with server roles and the kernel's whole package. Its name differs between repositories.
bool isFullEnvironment(const RecipeTypeRecord& type) { return type.needsStackInit && type.needsKernelEnv; }

/// The sources' type or, if they differ, the full environment.
RecipeTypeRecord combinedType(ShellSession& session, const std::vector<Source>& sources) {
  const auto types = getRecipeTypes(session);
  const int firstId = sources.front().typeId;
  const bool mixed = std::ranges::any_of(sources, [&](const Source& source) { return source.typeId != firstId; });
  const auto type =
      mixed ? std::ranges::find_if(types, isFullEnvironment) : std::ranges::find(types, firstId, &RecipeTypeRecord::id);
  if (mixed) {
    // Without such a type the service refuses the recipe; the name is the one that the type once had.
    const std::string_view typeName = type != types.end() ? std::string_view(type->displayName) : "Standard";
    printLine("Combining recipes with different runtime environment types,");
    printLine("  Forcing resultant recipe to have ", typeName, " environment.");
  }
  if (type != types.end()) return *type;
  RecipeTypeRecord unknown;  // The service has the last word on it.
  if (!mixed) unknown.id = firstId;
  return unknown;
}

/// The sources' stacks, less what names the kernel.
struct MergedStacks {
  /// The words of their initializeStack instructions.
  std::vector<std::string> roles;
  std::vector<std::string> carried;
};

MergedStacks mergeStacks(const std::vector<Source>& sources, const BaseObject& kernel) {
  MergedStacks merged;
  for (const Source& source : sources) {
    for (const std::string& specification : source.stack) {
      std::string instruction;
      std::string data;
      splitStackSpecification(specification, instruction, data);
      if (instruction.empty() || data.empty()) continue;
      if (instruction == StackInitializeStack) {
        splitList(data, merged.roles);
      } else if (specification != kernel.asFile() && specification != kernel.asPackage()) {
        merged.carried.push_back(specification);
      }
    }
  }
  return merged;
}

bool isLinuxKernel(ShellSession& session, const BaseObject& kernel) {
  std::vector<PackageRecord> packages;
  if (!succeeds([&] { packages = getIdentifiedPackages(session, kernel.packageId, ""); })) {
    printLine("Failed to find kernel package ", kernel.packageId, '.');
    throw CommandFailure{};
  }
  return !packages.empty() && packages.front().os == "linux";
}

int combineRecipesCommand(ShellSession& session, const DabOptionData& options) {
  const std::string& name = options.recipeName;
  requireUnusedName(session, name);
  const auto sources = getSources(session, options.ids);
  const int familyId = sources.front().family.id;
  const BaseObject kernel = findSharedKernel(session, sources);
  const MergedStacks merged = mergeStacks(sources, kernel);
  const RecipeTypeRecord type = combinedType(session, sources);

  std::string base = kernel.asFile();
  std::string init;
  if (isFullEnvironment(type)) {
    RoleNames roles = selectRoles(session, familyId);
    roles.insert(merged.roles.begin(), merged.roles.end());
    init = initSpecification(roles);
    if (isLinuxKernel(session, kernel)) base = kernel.asPackage();
  }

  const std::string failure = text::cat("Unable to create new recipe '", name, '\'');
  if (!validateStack(session, familyId, base)) fail(failure);
  const int id = session.call(failure, &Vux::newRecipe, name, type.id, kernel.id).id;
  const StackWriter stack{session, familyId, id, name, /*recipeIsNew=*/true};
  stack.store(base);
  if (!init.empty() && !stack.add(init)) fail(failure);
  stack.addEach(merged.carried);
  for (const Source& source : sources) {
    session.call(text::cat("Unable to copy settings from recipe ", source.name, " to recipe ", name),
                 &Vux::copyRecipeSettings, source.id, id);
  }
  printLine(id);
  return 0;
}

const Option kKernelId("kernelid", "k", "file id of the desired kernel", &DabOptionData::kernelId,
                       positiveIdAsTyped("kernel id"));
const Option kEnvType("envtype", "e", "guest environment type", &DabOptionData::envType, NonEmptyText{});
const Option kServerRole("serverrole", "S", "server role name", &DabOptionData::serverRoles, NonEmptyText{});

const CommandGroup<DabOptionData> kCommands = {
    {.verb = "add",
     .noun = "recipe",
     .options = {kRecipeName.description("name of the new recipe").valueName("dab name").required(), kFamilyId,
                 kKernelId, kEnvType.required(), stackOption(), kServerRole.repeatable()},
     .help = {.lines = {"Create a recipe named by the --recipename option. ",
                        "A recipe can have a variety of runtime environment types",
                        "depending upon the data available for a particular family",
                        "  (see the output of 'qmsh print envtypes' for details).",
                        "Prints the recipe id of the created recipe on standard output.",
                        "For recipes that require a kernel specification (standard or lightweight):",
                        "  Use 'qmsh find kernels' with a family id to",
                        "  find the --kernelid id numbers and a combination of ",
                        "  'qmsh find files', 'qmsh print packages' and ",
                        "  'qmsh list directory' to find the --stack specifications.",
                        "   Use 'qmsh print serverroles' to find the --serverrole values ",
                        "   to create Standard that may be defined as part of the guest", "   environment."},
              .more = printStackSpecificationHelp},
     .run = addRecipeCommand},
    {.verb = "combine",
     .noun = "recipes",
     .options = {kRecipeName.description("new recipe name").valueName("target recipe name").required(),
                 kRecipeId.description("existing recipe id").valueName("recipe id").required().repeatable()},
     .help = {.lines = {"Combine existing recipes, creating a new recipe.",
                        "The --recipename argument names the new recipe.",
                        "The --recipeid arguments identify the recipes to combine.",
                        "If recipes with different runtime environments are combined,",
                        "the resultant recipe will generate a Standard environment.",
                        "The recipes must all share the same kernel."}},
     .run = combineRecipesCommand},
};

}  // namespace
