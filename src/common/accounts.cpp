/*
 * Answers from the C library's user and group databases, copying each result into strings of its
 * own because a later lookup may overwrite the library's static record.
 */
#include "common/accounts.h"

#include <grp.h>
#include <pwd.h>

namespace accounts {

std::optional<Account> byId(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  if (entry == nullptr) return std::nullopt;
  return Account{.name = entry->pw_name, .group = entry->pw_gid, .home = entry->pw_dir};
}

std::optional<Group> groupById(gid_t group) {
  const ::group* entry = ::getgrgid(group);
  if (entry == nullptr) return std::nullopt;
  Group found{.name = entry->gr_name, .members = {}};
  for (char* const* member = entry->gr_mem; *member != nullptr; ++member) {
    const passwd* account = ::getpwnam(*member);
    found.members.push_back({*member, account == nullptr ? std::nullopt : std::optional(account->pw_uid)});
  }
  ::setpwent();
  // The group's entry need not name accounts whose primary group it is, so every account is
  // walked.
  while (const passwd* account = ::getpwent()) {
    if (account->pw_gid == group) found.members.push_back({account->pw_name, account->pw_uid});
  }
  ::endpwent();
  return found;
}

}  // namespace accounts
