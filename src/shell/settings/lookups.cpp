#include "shell/settings/lookups.h"

#include "shell/frame/records.h"

namespace QmshSettings {
namespace {

std::vector<SettingRankRecord> builtInRanks() {
  std::vector<SettingRankRecord> ranks;
  for (const char* name : {"Site", "Family", "Virtual Rack", "Machine", "Package", "Recipe", "Group", "User"}) {
    ranks.push_back({.name = name, .rank = static_cast<int>(ranks.size()) + 1});
  }
  return ranks;
}

}  // namespace

std::vector<SettingRankRecord> getSettingRanks(ShellSession& session) {
  const auto ranks = session.call("Unable to find any setting ranks", &Vux::getSettingRanks);
  return recordsOf(ranks, [](const t__SettingRank& rank) {
    return SettingRankRecord{textOf(rank.name), rank.rankID, rank.rank};
  });
}

const std::vector<SettingRankRecord>& ensureSettingRanks(ShellSession& session) {
  static std::vector<SettingRankRecord> settingRankList;
  if (settingRankList.empty()) succeeds([&] { settingRankList = getSettingRanks(session); });
  if (settingRankList.empty()) settingRankList = builtInRanks();
  return settingRankList;
}

std::vector<SettingActionTypeRecord> getSettingActionTypes(ShellSession& session) {
  const auto types = session.call("Unable to find any setting action types", &Vux::getSettingActionTypes);
  return recordsOf(types, [](const t__SettingActionType& type) {
    return SettingActionTypeRecord{type.typeID, textOf(type.actionAction)};
  });
}

std::vector<SettingKeyRecord> getSettingKeys(ShellSession& session) {
  const auto response = session.callChecked("Unable to find any setting keys", &Vux::getSettingKeys);
  return recordsOf(response.keys, [](const t__SettingKey& key) {
    return SettingKeyRecord{key.keyId, textOf(key.keyName), key.actionTypeId};
  });
}

bool acceptsKeyName(ShellSession& session, const std::string& name) {
  return session.send(&Vux::ValidateKeyName, name).code == SOAP_OK;
}

SettingRecord toSettingRecord(const t__Setting2& setting) {
  return {.id = setting.id,
          .parent = setting.parent,
          .key = textOf(setting.key),
          .relativekey = textOf(setting.relativekey),
          .targetname = textOf(setting.targetname),
          .targetcontents = textOf(setting.targetcontents),
          .targetfileid = setting.targetfileid,
          .registry = setting.registry,
          .actiontypeid = setting.actiontypeid,
          .type = textOf(setting.type),
          .rankname = textOf(setting.rankname),
          .rankid = setting.rankid,
          .rankvalue = setting.rankvalue,
          .scopefamily = setting.scopefamily,
          .scopedistribution = setting.scopedistribution,
          .scopemachine = setting.scopemachine,
          .scopevirtualrack = setting.scopevirtualrack,
          .flags = setting.flags,
          .recipeid = setting.recipeid,
          .jobid = setting.jobid,
          .acl = setting.acl,
          .user = textOf(setting.user),
          .group = textOf(setting.group),
          .perm = {setting.perm.user, setting.perm.group, setting.perm.other},
          .fileuid = setting.fileuid,
          .filegid = setting.filegid,
          .fileperm = {setting.fileperm.user, setting.fileperm.group, setting.fileperm.other},
          .folder = setting.folder,
          .lmb = textOf(setting.lmb),
          .lmd = setting.lmd,
          .isMultiValue = setting.isMultiValue != 0,
          .isSecure = setting.isSecure != 0};
}

std::vector<SettingRecord> getSettingsOfFolders(ShellSession& session, const SettingOwner& owner,
                                                const std::vector<FolderRecord>& folders) {
  std::vector<SettingRecord> settings;
  for (const FolderRecord& folder : folders) {
    const std::string failure = text::cat("Unable to find any settings in folder '", folder.name, '\'');
    const auto list = owner.all
                          ? session.call(failure, &Vux::getAllSettings2FromFolder, folder.id)
                          : session.call(failure, &Vux::getSettings2FromFolder, owner.recipeId, owner.jobId, folder.id);
    for (const t__Setting2& setting : items(list)) settings.push_back(toSettingRecord(setting));
  }
  return settings;
}

}  // namespace QmshSettings
