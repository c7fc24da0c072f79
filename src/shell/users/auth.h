// What the user, role and privilege commands share: their options, their records and their table.
#pragma once

#include <string>
#include <vector>

#include "shell/frame/options.h"
#include "shell/frame/output.h"
#include "shell/frame/session.h"

namespace QmshAuth {

/// An id below 1 and an empty name count as not given.
struct AuthOptionData {
  int userId = -1;
  int roleId = -1;
  int privilegeId = -1;
  std::string userName;
  std::string roleName;
  std::string privilegeName;
  bool full = false;
  std::string folder;
};

inline const Option kUserId("userid", "u", "user id number", &AuthOptionData::userId, Number{});
inline const Option kUser("user", "U", "user name", &AuthOptionData::userName, NonEmptyText{});

struct UserRecord {
  int id = -1;
  std::string name;
  int folder = -1;
};

std::vector<UserRecord> getAllUsers(ShellSession& session);

inline const Columns kIdAndName{.columns = {{"id", 6}, {"name", 32}}, .gap = ""};

}  // namespace QmshAuth
