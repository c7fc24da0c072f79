#include <algorithm>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/exceptions.h"
#include "service/frame/identity.h"

namespace {

/// Why a user holds nothing, as the rest of a log line.
struct Refusal {
  std::string reason;
};

Refusal failedToGet(std::string_view what, std::string_view reason) {
  return {text::cat(": Failed to get ", what, " (reason: ", reason, ')')};
}

QMUser userNamed(Repo* repo, const std::string& name) {
  if (name.empty()) throw Refusal{": No user specified."};
  try {
    if (auto user = findActiveUser(repo, name)) return std::move(*user);
  } catch (const QMRepoException& error) {
    throw failedToGet(text::cat("user data for '", name, '\''), error.message());
  }
  throw Refusal{text::cat(": User '", name, "' does not exist.")};
}

std::vector<QMPrivilege> heldBy(Repo* repo, const QMUser& user) {
  std::string errmsg;
  std::vector<QMRole> roles;
  if (getRolesForUser(repo, user, roles, errmsg) < 0) {
    throw failedToGet(text::cat("roles for user '", user.name, '\''), errmsg);
  }
  if (roles.empty()) throw Refusal{text::cat(": No roles are available for user '", user.name, "'.")};

  std::vector<QMPrivilege> held;
  for (const QMRole& role : roles) {
    if (getPrivilegesForRole(repo, role, held, errmsg) < 0) {
      throw failedToGet(text::cat("privileges for role '", role.name, '\''), errmsg);
    }
  }
  if (held.empty()) throw Refusal{text::cat(": No privileges are available for user '", user.name, "'.")};
  return held;
}

void logMissing(Repo* repo, const std::string& user, const Actions& missing, const std::string& prefix) {
  std::vector<QMPrivilege> all;
  if (std::string errmsg; getAllPrivileges(repo, all, errmsg) < 0) {
    throw failedToGet("privileges for missing privilege lookup.", errmsg);
  }
  QMLoggerLogmsg(
      text::cat(prefix, ": Required privileges are unavailable to user '", user, "' for the current request:"));
  for (const auto action : missing) {
    for (const QMPrivilege& privilege : all) {
      if (privilege.action == action) QMLoggerLogmsg(privilege.name);
    }
  }
}

}  // namespace

bool userHasPrivileges(Repo* repo, const std::string& user, const Actions& required, const std::string& prefix) {
  if (user == kAdministrator) return true;
  try {
    const std::vector<QMPrivilege> held = heldBy(repo, userNamed(repo, user));
    Actions missing = required;
    std::erase_if(missing, [&](auto action) { return std::ranges::count(held, action, &QMPrivilege::action) > 0; });
    if (missing.empty()) return true;
    logMissing(repo, user, missing, prefix);
  } catch (const Refusal& refusal) {
    QMLoggerLogmsg(prefix + refusal.reason);
  }
  return false;
}
