// The commands that list settings: those that are stored, and those that a new recipe or job would be given.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/machines/lookups.h"
#include "shell/recipes/lookups.h"
#include "shell/settings/printer.h"
#include "shell/settings/selection.h"

namespace QmshSettings {
namespace {

int printSettingsCommand(ShellSession& session, Setting2OptionData options) {
  const auto folders = getFolderTypes(session);
  resolveSettingScope(session, options, folders);
  const FolderRecord folder = listedFolder(folders, options.folder);

  auto settings = getSettingsOfFolders(session, settingOwner(options), {folder});
  sortSettings(settings, options);
  printSettings(std::move(settings), folder.id, options, SettingLayout::Standard);
  return 0;
}

/// Says so if there are none. `kind` is "recipe" or "Job".
std::vector<SettingRecord> getSettingsAsIf(ShellSession& session, std::string_view kind, auto operation, auto... ids) {
  const std::string failure = text::cat("Unable to find any settings 'as if ", kind, '\'');
  auto settings = recordsOf(session.call(failure, operation, ids...), toSettingRecord);
  if (settings.empty()) printError("Unable to find any settings  'as if ", kind, "'.");
  return settings;
}

/// In the service's order, whatever the options ask for.
void printAsIf(std::vector<SettingRecord> settings, const std::vector<FolderRecord>& folders,
               const Setting2OptionData& options) {
  printSettings(std::move(settings), activeFolderId(folders), options,
                options.standardFormat ? SettingLayout::Standard : SettingLayout::AsIf);
}

int printAsIfRecipeCommand(ShellSession& session, const Setting2OptionData& options) {
  const auto folders = getFolderTypes(session);
  auto settings = getSettingsAsIf(session, "recipe", &Vux::getSettingsAsIfRecipe, options.familyId);
  if (!settings.empty()) printLine("These are candidate settings, many will not be applied.");
  printAsIf(std::move(settings), folders, options);
  return 0;
}

/// What a job is built from.
struct JobSource {
  int recipeId = -1;
  int familyId = -1;
};

JobSource sourceOfJob(ShellSession& session, const Setting2OptionData& options,
                      const std::vector<FolderRecord>& folders) {
  const int givenId = options.recipeId.value_or(-1);
  if (options.recipeId || !options.recipeName.empty()) {
    const auto recipe = findUniqueRecipe(session, givenId, options.recipeId ? "" : options.recipeName, folders);
    if (recipe) return {recipe->id, recipe->family.id};
  }
  if (givenId > 0) return {.recipeId = givenId};
  if (options.familyId < 1) {
    failUnresolved("Unable to determine --famid, cannot determine settings without it (absent --recipeid).");
  }
  return {givenId, options.familyId};
}

MachineRecord machineOfJob(ShellSession& session, const Setting2OptionData& options,
                           const std::vector<FolderRecord>& folders) {
  const std::string& name = options.machineName;
  if (options.machineId < 0 && name.empty()) failUnresolved("Machine to use cannot be determined..");
  std::vector<MachineRecord> machines;
  if (!succeeds([&] { machines = findMachines(session, folders, options.machineId, name); })) {
    failUnresolved("Machine to use cannot be determined.");
  }
  if (machines.empty()) failUnresolved("Machine name ", name, " not found.Cannot determine what machine to use.");
  if (machines.size() > 1) {
    failUnresolved("Machine name ", name, " found ", machines.size(),
                   " records, cannot determine what machine to use.");
  }
  return machines.front();
}

int printAsIfJobCommand(ShellSession& session, const Setting2OptionData& options) {
  const auto folders = orFail([&] { return getFolderTypes(session); }, "Unable to load folders...");
  const JobSource source = sourceOfJob(session, options, folders);
  const MachineRecord machine = machineOfJob(session, options, folders);
  int rackId = options.vrackId;
  if (rackId < 0) {
    rackId = options.vrackName.empty() ? machine.vrackId : resolveVRack(session, -1, options.vrackName, folders);
  }
  printAsIf(
      getSettingsAsIf(session, "Job", &Vux::getSettingsAsIfJob, source.recipeId, source.familyId, machine.id, rackId),
      folders, options);
  return 0;
}

void printAsIfFormatHelp() {
  printHelpLines(
      8, {"By default the settings are printed in a short format", "and sorted as they would be applied.",
          "To use standard print settings options, use --standardformat ",
          "along with any other settings print options desired ", "(--full is an example of such a print option)"});
}

const CommandGroup<Setting2OptionData> kCommands = {
    {.verb = "print",
     .noun = "asifrecipe",
     .options = defineAsIfRecipeOptions(/*familyRequired=*/true),
     .help = {.lines = {"Prints settings information that would be ",
                        "  saved if the specified information used to build a recipe.",
                        "Pass in family identification (--famid) ",
                        "(famid is a family record id: 'qmsh print families')", "--------"},
              .more = printAsIfFormatHelp,
              .alias = "settings"},
     .prepare = loadRanks,
     .run = printAsIfRecipeCommand},
    {.verb = "print",
     .noun = "asifjob",
     .options = defineAsIfJobOptions(),
     .help = {.lines = {"Prints settings information that would be ",
                        "  generated were the specified recipe/machine used ",
                        "  to build a job",
                        "Pass in --recipeid  (example: --recipeid=12) or pass in --famid  ",
                        "Where famid is a family record id: 'qmsh print families')",
                        "When passing in recipeid or recipename the famid is",
                        "  derived from the recipe",
                        "Also specify a machine (and optionally vrack)",
                        "with ",
                        "  --machineid",
                        "  or --machineid --vrackid",
                        "In place of --recipeid one could use --recipename.",
                        "In place of --machineid one could use --machinename.",
                        "In place of --vrackid one could use --vrackname.",
                        "Given a machineid the associated vrackid is derived. However",
                        "if you specified a vrackid (or name) that specification overrides",
                        "the derivation.  By specifying a vrackid or vrackname in this way",
                        "one could see what settings would be applied if the machine were in the ",
                        "specified vrack.",
                        "-----------"},
              .more = printAsIfFormatHelp,
              .alias = "settings"},
     .prepare = loadRanks,
     .run = printAsIfJobCommand},
    {.verb = "print",
     .noun = "settings",
     .options = definePrintSettingsOptions(),
     .help = {.lines = {"If a --settingid=<id> is given that one setting will be ",
                        " printed (regardless if general, recipe, or job setting). ",
                        "If a --setting=<name> is given settings with that name ",
                        "   in either general, recipe-settings, or job-settings will ",
                        "   be printed, depending on whether a specific recipe or job ",
                        "   was selected via  --recipeid (or --recipename) or --jobid.",
                        "Otherwise:", "If no --recipeid (or --recipename) or --jobid is given ",
                        "  then general settings are printed.", "If a --jobid is given ",
                        "  then settings for that job are printed. ",
                        "If a --recipeid (or --recipename) but no --jobid is given ",
                        "  then settings for that recipe are printed. ", "If no setting id or setting name, ",
                        "  --recipeid (or --recipename), or --jobid is given all", "  general settings are printed"}},
     .prepare = loadRanks,
     .run = printSettingsCommand},
};

}  // namespace
}  // namespace QmshSettings
