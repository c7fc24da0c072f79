// The orders and the two layouts of a listing of settings. Neither shows the value of a secure key.
#pragma once

#include <vector>

#include "shell/settings/setting_options.h"

namespace QmshSettings {

/// By key, unless an option asks for another order.
void sortSettings(std::vector<SettingRecord>& settings, const Setting2OptionData& options);

enum class SettingLayout {
  /// With the id, the owner and the rank, and the value cut short.
  Standard,
  /// Only what the setting does, with the whole value.
  AsIf,
};

/// Prints those of the folder that have the key and the id of the options, if any. Without any, not even a heading.
void printSettings(std::vector<SettingRecord> settings, int folderId, const Setting2OptionData& options,
                   SettingLayout layout);

}  // namespace QmshSettings
