// The steps that the setting handlers share, with each other and with those that make a setting on the side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/settings/ranks.h"
#include "libqmrepo/settings/setting.h"
#include "libqmrepo/settings/setting_keys.h"
#include "service/frame/request.h"

inline constexpr std::string_view kNoNewSetting = ": Unable to create new setting.";
inline constexpr std::string_view kKeysUnreadable = ": Failed to get setting key data.";

std::vector<QMSettingActionType> listActionTypes(const Request& request);
std::vector<QMSettingRank> listRanks(const Request& request);

/// If there is no such action type, that is a client fault with the phrase `missing`.
std::string actionTypeName(const Request& request, int id, std::string_view missing);

/// The setting of that id, or none.
std::vector<QMSetting2> settingsWithID(const Request& request, int id);

/// ": OUTCOME to create new setting key 'NAME'."
std::string newKeyPhrase(std::string_view outcome, std::string_view name);
/// Stores a new key. False if its name is taken.
[[nodiscard]] bool insertKey(const Request& request, QMSettingKey& key);

/// A client fault if a setting of that action type cannot have the target.
void checkTargetName(std::string_view actionType, const std::string& target);
/// A client fault unless the three permissions of the target file are octal digits.
void checkFilePermissions(const QMSetting2& setting);

/// Stores a draft that has its target, value, rank id, scopes and file attributes as a setting of the key. It is
/// active, and the caller's alone. Returns it with the rest filled in.
QMSetting2 createSetting(const Request& request, const QMSettingKey& key, QMSetting2 draft);
