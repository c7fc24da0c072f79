// The accounts of a program that carries the C library inside it: /etc/passwd, read by the C library's parser of that
// file, which loads nothing (common/accounts.h).
#include <pwd.h>

#include <cstdio>
#include <memory>

#include "common/accounts.h"

namespace accounts {

std::optional<Account> byId(uid_t user) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen("/etc/passwd", "re"), &std::fclose);
  if (!file) return std::nullopt;
  while (const passwd* entry = ::fgetpwent(file.get())) {
    if (entry->pw_uid == user) return Account{.name = entry->pw_name, .group = entry->pw_gid, .home = entry->pw_dir};
  }
  return std::nullopt;
}

}  // namespace accounts
