#include "libqmcgen/user.h"

#include <grp.h>
#include <pwd.h>

#include "libqmcgen/qmlogger.h"

namespace {

std::vector<gid_t> groupIdsOf(const std::string& user, gid_t primary) {
  std::vector<gid_t> ids(1);
  int count = 1;
  while (::getgrouplist(user.c_str(), primary, ids.data(), &count) < 0 && count > std::ssize(ids)) ids.resize(count);
  ids.resize(count);
  return ids;
}

}  // namespace

PasswdStatus getPasswdInfoForUser(const std::string& user, long& uid_out, std::vector<std::string>& groupList_out) {
  const passwd* entry = ::getpwnam(user.c_str());
  if (!entry) return NoInfo;
  if (entry->pw_name && user != entry->pw_name) {
    QMLoggerLogmsg("getPasswdInfoForUser: Data returned for user '" + user + "'  from '/etc/passwd' is inconsistent.");
    return BadInfo;
  }

  const uid_t uid = entry->pw_uid;
  for (const gid_t id : groupIdsOf(user, entry->pw_gid)) {
    if (const group* found = ::getgrgid(id)) groupList_out.emplace_back(found->gr_name);
  }
  if (groupList_out.empty()) {
    QMLoggerLogmsg("getPasswdInfoForUser: User '" + user + "' is not a member of any groups.");
    return BadInfo;
  }
  uid_out = uid;
  return GoodInfo;
}
