// The option record of all setting commands, and each command's options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/frame/options.h"
#include "shell/settings/lookups.h"

namespace QmshSettings {

/// What was not given is empty, -1 or, for a permission, 0. An id is optional where giving -1 means something: it
/// takes a scope away, for instance.
struct Setting2OptionData {
  /// What --rankname may name.
  std::vector<SettingRankRecord> ranks;

  // Which settings.
  bool all = false;
  int settingId = -1;
  int keyId = -1;
  std::string keyName;
  std::optional<int> recipeId;
  std::string recipeName;
  int jobId = -1;
  /// The one to list, or to move to.
  std::string folder;

  // A setting's fields.
  std::string targetName;
  std::string contents;
  int maxLength = 2000;
  std::string actionType;
  std::string rankName;
  std::optional<int> scopeFamilyId;
  std::optional<int> scopeMachineId;
  std::optional<int> scopeVirtualRackId;
  std::string scopeFamilyName;
  std::string scopeMachineName;
  std::string scopeVirtualRackName;
  std::string userName;
  std::string groupName;
  int permission = 0;
  int fileUserId = -1;
  int fileGroupId = -1;
  int filePermission = 0;

  // The job or recipe that an as-if listing imagines.
  int familyId = -1;
  int vrackId = -1;
  int machineId = -1;
  std::string vrackName;
  std::string machineName;

  // The form of a listing.
  bool full = false;
  bool dense = false;
  bool sortByName = false;
  bool sortById = false;
  bool sortByApply = false;
  bool sortByTarget = false;
  int contentLength = 30;
  bool standardFormat = false;
};

/// The `prepare` step of a command.
void loadRanks(ShellSession& session, Setting2OptionData& options);

/// --localpath: takes the contents from a file of plain text, and from it too the defaults of the target's mode.
void setLocalPath(Setting2OptionData& options, const OptionArgument& argument);

using SettingOptions = std::vector<Option<Setting2OptionData>>;

SettingOptions defineAddKeyOptions();
SettingOptions definePrintRanksOptions();
SettingOptions defineAsIfRecipeOptions(bool familyRequired);
SettingOptions defineAsIfJobOptions();
SettingOptions definePrintSettingsOptions();
SettingOptions defineAddSettingOptions();
SettingOptions defineUpdateSettingOptions();
SettingOptions defineMoveSettingOptions();
SettingOptions defineDeleteSettingOptions();

}  // namespace QmshSettings
