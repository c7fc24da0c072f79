// Making a setting from a key.
#include <algorithm>

#include "libqmrepo/settings/settings.h"
#include "service/recipes/recipes.h"
#include "service/settings/settings.h"
#include "serviceStub.h"

namespace {

/// A template stands for the key that is named like the target. That key is made on first use, and then stays.
QMSettingKey keyForTarget(const Request& request, int id, const std::string& target) {
  auto key = request.load<QMSettingKey>(id, "setting key", kNoNewSetting, kKeysUnreadable);
  if (!key.getFlags().isSet(QM_SF_TEMPLATE)) return key;
  key.makeInstance(target);
  if (insertKey(request, key)) return key;
  return request.load<QMSettingKey>(
      target, text::cat(": Unable to use existing templated setting key instance '", target, "'."));
}

void lookUpRank(const Request& request, QMSetting2& setting) {
  const auto ranks = listRanks(request);
  const auto rank = std::ranges::find(ranks, setting.rankid, &QMSettingRank::id);
  if (rank == ranks.end() || rank->name.empty()) {
    throw clientFault(kNoNewSetting, noRecord("setting rank", setting.rankid));
  }
  setting.rankname = rank->name;
  setting.rankvalue = rank->rank;
}

}  // namespace

QMSetting2 createSetting(const Request& request, const QMSettingKey& key, QMSetting2 draft) {
  draft.key = key.getKey();
  draft.flags = key.getFlags();
  draft.actiontypeid = key.getTypeID();
  draft.type = actionTypeName(request, key.getTypeID(), kNoNewSetting);
  checkTargetName(draft.type, draft.targetname);
  if (needsTargetFile(draft)) checkFilePermissions(draft);
  lookUpRank(request, draft);
  draft.user_name = request.user();
  draft.group_name = request.groups().front();
  draft.folder = request.activeFolder().getID();
  draft.id = request.call(text::cat(": Failed to create new setting with key'", draft.key, "'."), newSetting2, &draft);
  return draft;
}

int qmt__newSettingFromKey(soap* context, const char* hmac, int keyID, const char* targetname,
                           const char* targetcontents, int rankID, int scopefamily, int scopedistribution,
                           int scopevrack, int scopemachine, int recipeid, int fileuid, int filegid, int fileuserperm,
                           int filegroupperm, int fileotherperm, qmt__newSettingResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(keyID, "setting key")
        .id(rankID, "setting rank")
        .nonEmpty(targetname, "target name")
        .nonEmpty(targetcontents, "contents")
        .check();
    request.authorize(hmac, {QMPrivilege::SettingCreate});
    // A setting changes what the recipe builds, just as a stack instruction does.
    if (recipeid > 0) loadRecipe(request, recipeid, Access::Write);
    const QMSetting2 draft{.targetname = targetname,
                           .targetcontents = targetcontents,
                           .rankid = rankID,
                           .scopefamily = scopefamily,
                           .scopedistribution = scopedistribution,
                           .scopemachine = scopemachine,
                           .scopevirtualrack = scopevrack,
                           .dabid = recipeid,
                           .file_uid = fileuid,
                           .file_gid = filegid,
                           .file_user_perm = fileuserperm,
                           .file_group_perm = filegroupperm,
                           .file_other_perm = fileotherperm};
    response.id = createSetting(request, keyForTarget(request, keyID, targetname), draft).id;
  });
}
