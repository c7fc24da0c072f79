// Who is asking, and what kinds of thing they may do. Handlers reach both through Request.
//
// Nothing is remembered between requests, so a change of users, roles or privileges holds from the next one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libqmrepo/users/auth.h"
#include "service/frame/fault.h"

/// Holds every privilege, and passes every permission test.
inline constexpr char kAdministrator[] = "qmadmin";
/// Owns what the system itself creates.
inline constexpr char kBuiltInOwner[] = "quillmor";

using Actions = std::vector<QMPrivilege::ActionType>;

struct Caller {
  std::string name;
  /// The system's groups, the primary one first. Never empty.
  std::vector<std::string> groups;
};

/// A login of the server.
struct Account {
  long uid = -1;
  std::vector<std::string> groups;
};

/// Throws a client fault if there is no such login, and a server fault if its entry is unusable.
Account systemAccount(const std::string& name, std::string_view missingPhrase, std::string_view invalidPhrase);

/// The user that the identity names, if the connection is that user's, root's or the daemon's own, and the user is
/// active. Else a Fault is thrown. The built-in users get their records on first use.
Caller hmac2user(Repo* repo, int connection, const char* hmac);

/// The record of that name in the folder "Active"; of a built-in user, any record. Throws QMRepoException.
std::optional<QMUser> findActiveUser(Repo* repo, const std::string& name);

/// Whether the user's roles hold all of the actions. If not, the log says why, in lines that begin with `prefix`.
bool userHasPrivileges(Repo* repo, const std::string& user, const Actions& required, const std::string& prefix);
