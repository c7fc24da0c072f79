#include "common/accounts.h"

#include <pwd.h>

namespace accounts {

std::optional<Account> byId(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  if (entry == nullptr) return std::nullopt;
  return Account{.name = entry->pw_name, .group = entry->pw_gid, .home = entry->pw_dir};
}

}  // namespace accounts
