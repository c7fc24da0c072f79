// The fields of a setting as a client sees them: where each travels in a t__Setting2, which privilege a change to it
// takes, and whether an update writes what the client sent.
//
// The setting's id, flags and stamps go out but are not the client's to change. The owner and the two modes travel in
// parts of their own, and so go out through the readers' helpers (toSoapOwnership, and the target file's).
#pragma once

#include <string>
#include <variant>

#include "libqmrepo/settings/setting.h"
#include "libqmrepo/users/auth.h"
#include "serviceStub.h"

namespace settingFields {

/// A field that is kept still needs its privilege when the request would change it.
enum Effect { Written, Kept };

struct Number {
  int QMSetting2::*member;
  /// Null for a field that does not travel by itself.
  t__long t__Setting2::*wire = nullptr;
};

struct Text {
  std::string QMSetting2::*member;
  t__string t__Setting2::*wire = nullptr;
};

struct Field {
  std::variant<Number, Text> field;
  QMPrivilege::ActionType action;
  Effect effect;
};

constexpr auto kAttr = QMPrivilege::SettingAttr;
constexpr auto kData = QMPrivilege::SettingData;

inline constexpr Field kFields[] = {
    {Text{&QMSetting2::key, &t__Setting2::key}, kData, Kept},
    {Number{&QMSetting2::parent, &t__Setting2::parent}, kData, Kept},
    {Text{&QMSetting2::relative_key, &t__Setting2::relativekey}, kData, Kept},
    {Text{&QMSetting2::targetname, &t__Setting2::targetname}, kData, Written},
    {Text{&QMSetting2::targetcontents, &t__Setting2::targetcontents}, kData, Written},
    // Kept, or a client could make any file of the repository its own.
    {Number{&QMSetting2::targetfileid, &t__Setting2::targetfileid}, kData, Kept},
    {Number{&QMSetting2::registry, &t__Setting2::registry}, kData, Kept},
    {Text{&QMSetting2::type, &t__Setting2::type}, kData, Kept},
    {Number{&QMSetting2::actiontypeid, &t__Setting2::actiontypeid}, kData, Kept},
    {Text{&QMSetting2::rankname, &t__Setting2::rankname}, kData, Written},
    {Number{&QMSetting2::rankid, &t__Setting2::rankid}, kData, Written},
    {Number{&QMSetting2::rankvalue, &t__Setting2::rankvalue}, kData, Written},
    {Number{&QMSetting2::scopefamily, &t__Setting2::scopefamily}, kData, Written},
    {Number{&QMSetting2::scopedistribution, &t__Setting2::scopedistribution}, kData, Written},
    {Number{&QMSetting2::scopemachine, &t__Setting2::scopemachine}, kData, Written},
    {Number{&QMSetting2::scopevirtualrack, &t__Setting2::scopevirtualrack}, kData, Written},
    {Number{&QMSetting2::dabid, &t__Setting2::recipeid}, kData, Written},
    {Number{&QMSetting2::jobid, &t__Setting2::jobid}, kData, Kept},
    {Number{&QMSetting2::acl, &t__Setting2::acl}, kData, Kept},
    {Text{&QMSetting2::user_name}, kAttr, Written},
    {Text{&QMSetting2::group_name}, kAttr, Written},
    {Number{&QMSetting2::user_perm}, kAttr, Written},
    {Number{&QMSetting2::group_perm}, kAttr, Written},
    {Number{&QMSetting2::other_perm}, kAttr, Written},
    {Number{&QMSetting2::folder, &t__Setting2::folder}, kAttr, Written},
    {Number{&QMSetting2::file_uid}, kData, Written},
    {Number{&QMSetting2::file_gid}, kData, Written},
    {Number{&QMSetting2::file_user_perm}, kData, Written},
    {Number{&QMSetting2::file_group_perm}, kData, Written},
    {Number{&QMSetting2::file_other_perm}, kData, Written},
};

}  // namespace settingFields
