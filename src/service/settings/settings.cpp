#include "service/settings/settings.h"

#include <algorithm>

#include "common/vocabulary/setting_order.h"
#include "libqmrepo/settings/settings.h"

std::vector<QMSettingActionType> listActionTypes(const Request& request) {
  return request.list<QMSettingActionType>(": Failed to get setting action type data.", getSettingActionTypes);
}

std::vector<QMSettingRank> listRanks(const Request& request) {
  return request.list<QMSettingRank>(": Failed to get setting rank data.", getSettingRanks);
}

std::string actionTypeName(const Request& request, int id, std::string_view missing) {
  const auto types = listActionTypes(request);
  const auto type = std::ranges::find(types, id, &QMSettingActionType::id);
  if (type == types.end() || type->action_action.empty()) {
    throw clientFault(missing, noRecord("setting action type", id));
  }
  return type->action_action;
}

std::vector<QMSetting2> settingsWithID(const Request& request, int id) {
  return request.list<QMSetting2>(text::cat(": Failed to get setting data for key (id = ", id, ")."), getSetting2ForKey,
                                  id);
}

std::string newKeyPhrase(std::string_view outcome, std::string_view name) {
  return text::cat(": ", outcome, " to create new setting key '", name, "'.");
}

bool insertKey(const Request& request, QMSettingKey& key) {
  const std::string failed = newKeyPhrase("Failed", key.getKey());
  return request.attempt(failed, [&] {
    try {
      key.pushToDatabase();
      return true;
    } catch (const QMDuplicateKeyException&) {
      return false;
    } catch (const QMInvalidKeyException&) {
      throw clientFault(newKeyPhrase("Unable", key.getKey()), "Setting key name has invalid characters.");
    } catch (const QMIncompleteException&) {
      throw serverFault(failed, "Valid action type rejected by the database (no reason given)");
    }
  });
}

void checkTargetName(std::string_view actionType, const std::string& target) {
  if (actionType != settingsApplySort::SetVariable) return;
  if (std::string safer, ignored; libqmrepo_validate_key_name(target, safer, ignored) < 0) {
    throw clientFault(kNoNewSetting,
                      text::cat("Invalid target name '", target, "'. Suggested replacement is '", safer, "'."));
  }
}

void checkFilePermissions(const QMSetting2& setting) {
  const auto [lowest, highest] =
      std::minmax({setting.file_user_perm, setting.file_group_perm, setting.file_other_perm});
  checkArgument(lowest >= 0 && highest <= 7, "Invalid file permissions (must be 0000 - 0777).");
}
