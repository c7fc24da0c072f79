// From the options to the settings that they mean: names become ids, and then the settings are matched.
#pragma once

#include <string>
#include <vector>

#include "shell/settings/setting_options.h"

namespace QmshSettings {

/// Ends the command because an object that it names cannot be found. The process's status is then 255.
[[noreturn]] void failUnresolved(const auto&... pieces) { throw CommandFailure{text::cat(pieces...), -1}; }

/// The rack with the id, or else the only one with the name.
int resolveVRack(ShellSession& session, int id, const std::string& name, const std::vector<FolderRecord>& folders);

/// Puts the ids of the recipe and the three scopes that the options name into them. A family's id and a job's are
/// taken on trust.
void resolveSettingScope(ShellSession& session, Setting2OptionData& options, const std::vector<FolderRecord>& folders);

/// A setting's id may be anybody's.
SettingOwner settingOwner(const Setting2OptionData& options);

/// Those with the id of the options or, without one, those of the folder that they describe. A text that is not given
/// fits any setting, but a recipe or a scope that is not given fits only the settings that have none.
std::vector<SettingRecord> matchingSettings(std::vector<SettingRecord> candidates, const Setting2OptionData& options,
                                            int folderId);

/// Whether a second setting like it would contradict it.
bool isSingleValued(const SettingRecord& setting);

}  // namespace QmshSettings
