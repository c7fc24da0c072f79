#include "libqmrepo/settings/setting.h"

#include <tuple>

bool QMSetting2::operator==(const QMSetting2& other) const {
  const auto compared = [](const QMSetting2& s) {
    return std::tie(s.key, s.relative_key, s.targetname, s.targetfileid, s.type, s.rankid, s.rankvalue, s.scopefamily,
                    s.scopemachine, s.scopevirtualrack, s.dabid, s.jobid, s.folder, s.flags, s.user_perm, s.other_perm,
                    s.group_perm);
  };
  return compared(*this) == compared(other);
}
