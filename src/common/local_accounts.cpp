// The accounts of a program that carries the C library inside it: /etc/passwd and /etc/group, read by the C library's
// parsers of those files, which load nothing (common/accounts.h).
#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <memory>

#include "common/accounts.h"

namespace accounts {
namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File opened(const char* path) { return File(std::fopen(path, "re"), &std::fclose); }

}  // namespace

std::optional<Account> byId(uid_t user) {
  const File file = opened("/etc/passwd");
  if (!file) return std::nullopt;
  while (const passwd* entry = ::fgetpwent(file.get())) {
    if (entry->pw_uid == user) return Account{.name = entry->pw_name, .group = entry->pw_gid, .home = entry->pw_dir};
  }
  return std::nullopt;
}

std::optional<Group> groupById(gid_t group) {
  const File groups = opened("/etc/group");
  if (!groups) return std::nullopt;
  std::optional<Group> found;
  while (const ::group* entry = ::fgetgrent(groups.get())) {
    if (entry->gr_gid != group) continue;
    found = Group{.name = entry->gr_name, .members = {}};
    for (char* const* member = entry->gr_mem; *member != nullptr; ++member) found->members.push_back({*member, {}});
    break;
  }
  const File accounts = opened("/etc/passwd");
  // Whose own group it is, and who the entry's names are, cannot be told without the accounts.
  if (!found || !accounts) return std::nullopt;
  while (const passwd* entry = ::fgetpwent(accounts.get())) {
    for (Member& member : found->members)
      if (!member.id && member.name == entry->pw_name) member.id = entry->pw_uid;
    if (entry->pw_gid == group) found->members.push_back({entry->pw_name, entry->pw_uid});
  }
  return found;
}

}  // namespace accounts
