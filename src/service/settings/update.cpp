// Changing a setting. The client sends its whole new state, and what differs decides which privileges that takes.
#include <algorithm>
#include <variant>

#include "libqmrepo/settings/settings.h"
#include "service/recipes/recipes.h"
#include "service/settings/fields.h"
#include "service/settings/settings.h"
#include "serviceStub.h"

namespace {

using settingFields::Field;
using settingFields::kAttr;
using settingFields::kData;
using settingFields::kFields;
using settingFields::Written;

bool differIn(QMPrivilege::ActionType action, const QMSetting2& a, const QMSetting2& b) {
  return std::ranges::any_of(kFields, [&](const Field& field) {
    return field.action == action &&
           std::visit([&](const auto& shape) { return a.*shape.member != b.*shape.member; }, field.field);
  });
}

QMSetting2 overwritten(QMSetting2 setting, const QMSetting2& sent) {
  for (const Field& field : kFields) {
    if (field.effect == Written) {
      std::visit([&](const auto& shape) { setting.*shape.member = sent.*shape.member; }, field.field);
    }
  }
  return setting;
}

void checkValues(const QMSetting2& sent) {
  constexpr std::string_view kNoRankName = "Invalid (empty) rank name. ";
  // An id can stand in for the rank's name, whose lack is then mentioned only along with other faults.
  const bool complete = sent.id > 0 && !sent.key.empty() && !sent.targetcontents.empty() && !sent.type.empty() &&
                        !sent.targetname.empty();
  Arguments()
      .id(sent.id, "setting")
      .expect(!sent.key.empty(), "Invalid (empty) key name. ")
      .expect(!sent.targetcontents.empty(), "Invalid (empty) target contents. ")
      .expect(!sent.type.empty(), "Invalid (empty) action type name. ")
      .expect(complete || !sent.rankname.empty(), kNoRankName)
      .expect(!sent.targetname.empty(), "Invalid (empty) target name. ")
      .check();
  if (sent.rankid <= 0 && sent.rankname.empty()) Arguments().id(sent.rankid, "rank").expect(false, kNoRankName).check();
  Arguments()
      .nonEmpty(sent.user_name.c_str(), "user name (owner)")
      .nonEmpty(sent.group_name.c_str(), "group name (of owner)")
      .check();
  if (sent.targetfileid > 0) checkFilePermissions(sent);
}

/// The flag word, which is kept, comes apart because a client's may not fit a setting.
void updateSetting(const Request& request, const QMSetting2& sent, int flagWord) {
  const int id = sent.id;
  const QMSetting2 stored = firstOrFault(settingsWithID(request, id), ": Unable to get setting data.", "setting", id);
  // Whether the answer depends on what matches the stored setting tells its values, which may be secret. So a caller
  // who may not read the setting is judged as if every field sent were a change: a right guess and a wrong one get
  // the same answer, and a writer who may not read can still make the change.
  const bool unread = !request.may(Access::Read, stored);
  const bool flagsDiffer = flagWord != static_cast<int>(stored.flags.to_ulong());
  const bool changed = request.requireForChanges({{kAttr, unread || differIn(kAttr, sent, stored)},
                                                  {kData, unread || flagsDiffer || differIn(kData, sent, stored)}},
                                                 text::cat("setting (id = ", id, ')'));
  if (!changed) return;
  if (!request.may(Access::Write, stored)) request.deny(Access::Write, "setting", id);
  if (sent.dabid > 0 && (unread || sent.dabid != stored.dabid)) loadRecipe(request, sent.dabid, Access::Write);

  const QMSetting2 updated = overwritten(stored, sent);
  checkTargetName(
      actionTypeName(request, stored.actiontypeid, text::cat(": Unable to update setting (id = ", id, ").")),
      updated.targetname);
  if (needsTargetFile(updated)) checkFilePermissions(updated);
  request.call(text::cat(": Failed to update setting data for key (id = ", id, ")."), setSetting2Info, request.user(),
               &updated);
}

}  // namespace

int qmt__setSetting2(soap* context, const char* hmac, int id, const char* keyname, int parentid,
                     const char* relativekey, const char* targetname, const char* targetcontents, int targetfileid,
                     int registry, const char* type, int actiontypeid, const char* rankname, int rankid, int rankvalue,
                     int scopefamily, int scopedistribution, int scopemachine, int scopevirtualrack, int flags,
                     int recipeid, int jobid, int acl, const char* username, const char* groupname, int userperm,
                     int groupperm, int otherperm, int folder, int fileuid, int filegid, int fileuserperm,
                     int filegroupperm, int fileotherperm, t__IDResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .present(keyname, "key name")
        .present(targetcontents, "target contents")
        .present(type, "action type name")
        .present(rankname, "rank name")
        .present(targetname, "target name")
        .check();
    const QMSetting2 sent{.id = id,
                          .parent = parentid,
                          .key = keyname,
                          .relative_key = std::string(text::orEmpty(relativekey)),
                          .targetname = targetname,
                          .targetcontents = targetcontents,
                          .targetfileid = targetfileid,
                          .registry = registry,
                          .actiontypeid = actiontypeid,
                          .type = type,
                          .rankname = rankname,
                          .rankid = rankid,
                          .rankvalue = rankvalue,
                          .scopefamily = scopefamily,
                          .scopedistribution = scopedistribution,
                          .scopemachine = scopemachine,
                          .scopevirtualrack = scopevirtualrack,
                          .dabid = recipeid,
                          .jobid = jobid,
                          .acl = acl,
                          .user_name = std::string(text::orEmpty(username)),
                          .group_name = std::string(text::orEmpty(groupname)),
                          .user_perm = userperm,
                          .group_perm = groupperm,
                          .other_perm = otherperm,
                          .folder = folder,
                          .file_uid = fileuid,
                          .file_gid = filegid,
                          .file_user_perm = fileuserperm,
                          .file_group_perm = filegroupperm,
                          .file_other_perm = fileotherperm};
    checkValues(sent);
    request.identify(hmac);
    updateSetting(request, sent, flags);
    response.id = id;
  });
}
