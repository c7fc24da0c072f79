// The commands that add a setting, and that update, move and delete one. The last three are one step, which sends the
// whole record back: a setting is never removed, only moved to another folder.
#include <algorithm>

#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/settings/selection.h"

namespace QmshSettings {
namespace {

/// The complaints of such a step are followed by an empty line, and its status is 1.
void setOff(const std::function<void()>& step) {
  if (succeeds(step)) return;
  printError();
  fail();
}

// ---- Adding ----

constexpr int kDefaultFilePermission = 0600;
constexpr int kNoScope = -1;

void requireKeyAndContents(const Setting2OptionData& options) {
  const bool lacksKey = options.keyName.empty() && options.keyId < 1;
  if (lacksKey) printError("A setting key id or name must be specified. ");
  if (options.contents.empty()) fail("An empty setting content is not allowed. ");
  if (lacksKey) fail();
}

SettingKeyRecord chooseKey(ShellSession& session, const Setting2OptionData& options) {
  if (!options.keyName.empty() && options.keyId > 0) {
    fail("Need to give one of options --setting=name or --keyid=id, but not both ");
  }
  std::vector<SettingKeyRecord> keys;
  setOff([&] { keys = getSettingKeys(session); });
  const auto* key = findByIdOrName(keys, options.keyId, options.keyName);
  if (!key) fail("No setting key matches the input options.");
  return *key;
}

std::string actionTypeOf(ShellSession& session, const SettingKeyRecord& key) {
  std::vector<SettingActionTypeRecord> types;
  setOff([&] { types = getSettingActionTypes(session); });
  const auto* type = findByIdOrName(types, key.actionTypeId, {});
  if (!type || type->name.empty()) fail("Setting key \"", key.name, "\" does not have a valid setting action type.");
  return type->name;
}

/// Resolves the options' recipe and scopes on the way. The service itself would store a second value for one target.
void checkNewSetting(ShellSession& session, Setting2OptionData& options, const std::vector<FolderRecord>& folders) {
  if (options.targetName.empty()) fail("Need to give option --target=targetname ");
  if (std::ssize(options.contents) > options.maxLength) {
    fail("New Contents are  longer (", options.contents.size(), " bytes)   than the maximum currently allowed  of ",
         options.maxLength, " bytes.\n");
  }
  setOff([&] { resolveSettingScope(session, options, folders); });

  const FolderRecord active{activeFolderId(folders), kActiveFolder};
  const auto similar =
      matchingSettings(getSettingsOfFolders(session, settingOwner(options), {active}), options, active.id);
  if (!similar.empty() && isSingleValued(similar.front())) {
    fail("setting ", options.keyName, " already in use for a similar setting with setting record id ",
         similar.front().id, '.');
  }
}

/// Asks again, because the list that --rankname was checked against may be the built-in one, which has no ids.
int rankIdOf(ShellSession& session, const std::string& name) {
  const auto ranks = getSettingRanks(session);
  const auto rank = std::ranges::find(ranks, name, &SettingRankRecord::name);
  if (rank == ranks.end() || rank->rankID <= 0) fail("No valid rank found for new setting.");
  return rank->rankID;
}

int addSettingCommand(ShellSession& session, Setting2OptionData options) {
  requireKeyAndContents(options);
  const auto folders = getFolderTypes(session);
  const SettingKeyRecord key = chooseKey(session, options);
  options.actionType = actionTypeOf(session, key);
  checkNewSetting(session, options, folders);

  const int rankId = rankIdOf(session, options.rankName);
  const auto mode = splitPermissionDigits(options.filePermission ? options.filePermission : kDefaultFilePermission);
  const auto created = session.callChecked(
      text::cat("Unable to add setting '", key.name, '\''), &Vux::newSettingFromKey, key.id, options.targetName,
      options.contents, rankId, options.scopeFamilyId.value_or(kNoScope), /*scopedistribution=*/kNoScope,
      options.scopeVirtualRackId.value_or(kNoScope), options.scopeMachineId.value_or(kNoScope),
      settingOwner(options).recipeId, std::max(options.fileUserId, 0), std::max(options.fileGroupId, 0), mode.user,
      mode.group, mode.other);
  printLine(created.id);
  return 0;
}

// ---- Changing ----

/// `ifNone` is the complaint if there is no setting to choose from. Without one, all settings are looked at.
std::vector<SettingRecord> getCandidates(ShellSession& session, const Setting2OptionData& options,
                                         const std::vector<FolderRecord>& folders, std::string_view ifNone) {
  if (ifNone.empty()) return getSettingsOfFolders(session, {.all = true}, folders);
  auto candidates = getSettingsOfFolders(session, settingOwner(options), folders);
  if (candidates.empty()) fail(ifNone);
  return candidates;
}

SettingRecord resolveSettingTarget(ShellSession& session, Setting2OptionData& options,
                                   const std::vector<FolderRecord>& folders, std::string_view ifNone) {
  // The settings of a recipe that is given by name can be asked for only when the name has become an id.
  const bool recipeIsNamed = !options.recipeName.empty();
  std::vector<SettingRecord> candidates;
  if (!recipeIsNamed) candidates = getCandidates(session, options, folders, ifNone);

  const std::string& key = options.keyName;
  if (!key.empty() && !acceptsKeyName(session, key)) {
    fail("The specified key \"", key, "\" has disallowed key characters. Nothing done.");
  }
  if (key.empty() && options.settingId < 1) fail("Need to give option --setting=name or --settingid=keyid");
  setOff([&] { resolveSettingScope(session, options, folders); });
  if (recipeIsNamed) candidates = getCandidates(session, options, folders, ifNone);

  const auto matches = matchingSettings(std::move(candidates), options, activeFolderId(folders));
  if (matches.empty()) fail("setting ", key, " not identified, no entries found that match selection criteria ");
  if (matches.size() > 1 && isSingleValued(matches.front())) {
    fail("setting ", key,
         " in multiple use for a similar setting, so  we do not know which setting to update. Nothing done.");
  }
  return matches.front();
}

void checkChange(const SettingRecord& setting, const Setting2OptionData& options,
                 const std::vector<FolderRecord>& folders) {
  const auto length = std::ssize(options.contents);
  const auto oldLength = std::ssize(setting.targetcontents);
  if (length > options.maxLength && length > oldLength) {
    fail("Error: New contents are  longer (", length, " bytes)  than previous (", oldLength,
         " bytes) and larger than the maximum currently allowed  of ", options.maxLength, " bytes.");
  }
  if (!options.folder.empty() && !folderIdForName(folders, options.folder)) {
    fail("Could not find folder '", options.folder, '\'');
  }
  if (options.recipeId && *options.recipeId != setting.recipeid) {
    fail("Attempting to change recipe id ", setting.recipeid, " to ", *options.recipeId, " in setting record id ",
         setting.id, " which is not allowed. ");
  }
}

void applyOptions(SettingRecord& setting, const Setting2OptionData& options) {
  applyIfGiven(setting.key, options.keyName);
  applyIfGiven(setting.targetname, options.targetName);
  applyIfGiven(setting.targetcontents, options.contents);
  applyIfGiven(setting.user, options.userName);
  applyIfGiven(setting.group, options.groupName);
  if (!options.rankName.empty() && options.rankName != setting.rankname) {
    setting.rankname = options.rankName;
    setting.rankid = -1;  // The service finds both by the name.
    setting.rankvalue = 0;
  }
  setting.scopefamily = options.scopeFamilyId.value_or(setting.scopefamily);
  setting.scopemachine = options.scopeMachineId.value_or(setting.scopemachine);
  setting.scopevirtualrack = options.scopeVirtualRackId.value_or(setting.scopevirtualrack);
  if (options.permission != 0) setting.perm = splitPermissionDigits(options.permission);
  if (setting.type != WriteToFile) return;
  if (options.fileUserId >= 0) setting.fileuid = options.fileUserId;
  if (options.fileGroupId >= 0) setting.filegid = options.fileGroupId;
  if (options.filePermission != 0) setting.fileperm = splitPermissionDigits(options.filePermission);
}

void storeSetting(ShellSession& session, const SettingRecord& s) {
  session.call(text::cat("Unable to update setting id ", s.id, " ('", s.key, "')"), &Vux::setSetting2, s.id, s.key,
               s.parent, s.relativekey, s.targetname, s.targetcontents, s.targetfileid, s.registry, s.type,
               s.actiontypeid, s.rankname, s.rankid, s.rankvalue, s.scopefamily, s.scopedistribution, s.scopemachine,
               s.scopevirtualrack, s.flags, s.recipeid, s.jobid, s.acl, s.user, s.group, s.perm.user, s.perm.group,
               s.perm.other, s.folder, s.fileuid, s.filegid, s.fileperm.user, s.fileperm.group, s.fileperm.other);
}

int updateOneSetting(ShellSession& session, Setting2OptionData options, std::string_view ifNone) {
  const auto folders = getFolderTypes(session);
  SettingRecord setting = resolveSettingTarget(session, options, folders, ifNone);
  checkChange(setting, options, folders);
  applyOptions(setting, options);
  setting.folder = folderIdForName(folders, options.folder).value_or(setting.folder);
  storeSetting(session, setting);
  printLine(setting.id);
  return 0;
}

int updateSettingCommand(ShellSession& session, const Setting2OptionData& options) {
  return updateOneSetting(session, options, {});
}

int moveSettingCommand(ShellSession& session, const Setting2OptionData& options) {
  return updateOneSetting(session, options, "No settings are available to move between folders.");
}

int deleteSettingCommand(ShellSession& session, Setting2OptionData options) {
  options.folder = kDeletedFolder;
  return updateOneSetting(session, std::move(options), "No settings are available for deletion.");
}

// ---- Help ----

void printRankNamesHelp() {
  ShellSession session;
  std::vector<std::string> lines = {"--rankname must be one of "};
  for (const SettingRankRecord& rank : ensureSettingRanks(session)) lines.push_back("  " + rank.name);
  lines.insert(lines.end(),
               {"  (rank names are case insensitive here and  may be abbreviated ", "  to 3 characters.) "});
  printHelpLines(10, lines);
}

void printUpdateSettingHelp() {
  printRankNamesHelp();
  printHelpLines(
      8, {"Updates the specified fields of the specified setting record.", "Fields not specified are left unchanged.",
          "If --settingid=<id> is not specified then the --setting=name ",
          "  --type=<typename> --target=<targetname> --rankname=<rankname>",
          "  are used to match settings records, not to update these fields.",
          "If --settingid=<id> is specified then all options other than",
          "  the setting name (key name) and type name are interpreted as ", "  updates to the fields."});
}

void printSelectionHelp() {
  printHelpLines(
      8, {" ", "A unique setting must be specified.", "A --settingid= specifies a unique setting.",
          "Alternatively, --setting= key name may or may not be sufficient to ",
          "find a unique setting.  The other options allow specification ",
          "sufficient to uniquely identify the record you wish to act on:",
          "there is no need to use all the options, use just enough to", "identify the unique setting of interest."});
}

const CommandGroup<Setting2OptionData> kCommands = {
    {.verb = "add",
     .noun = "setting",
     .options = defineAddSettingOptions(),
     .help = {.lines = {"To add a simple general setting  only a few ",
                        "options are needed: ", "--keyid=<setting key id>", "--setting=<new key name>",
                        "    One of these must be specified (they are used to identify ",
                        "    the setting key from which the new setting will be created.", "--target=<target>",
                        "    If type is Set Variable and the key name ",
                        "    is the desired target, simply omit this option.", "--contents=<setting content>",
                        " or else use --localpath=<local file path>",
                        " where the named file has the content to be used in the setting.",
                        " Binary files or too-large files are considered an error. ",
                        "--rankname=<rank>, such as User or Virtual Rack (see list below)"},
              .more = printRankNamesHelp},
     .prepare = loadRanks,
     .run = addSettingCommand},
    {.verb = "delete",
     .noun = "setting",
     .options = defineDeleteSettingOptions(),
     .help = {.more = printSelectionHelp},
     .prepare = loadRanks,
     .run = deleteSettingCommand},
    {.verb = "move",
     .noun = "setting",
     .options = defineMoveSettingOptions(),
     .help = {.lines = {"Move a setting into a specified folder. "}, .more = printSelectionHelp},
     .prepare = loadRanks,
     .run = moveSettingCommand},
    {.verb = "update",
     .noun = "setting",
     .options = defineUpdateSettingOptions(),
     .help = {.more = printUpdateSettingHelp},
     .prepare = loadRanks,
     .run = updateSettingCommand},
};

}  // namespace
}  // namespace QmshSettings
