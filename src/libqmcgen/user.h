// What the system's password and group databases say of a user.
#pragma once

#include <string>
#include <vector>

enum PasswdStatus {
  NoInfo,   ///< There is no such user.
  BadInfo,  ///< The entry cannot be used; the reason has been logged.
  GoodInfo,
};

/// Delivers the user's id and appends the names of all the user's groups. A group without a name is left out.
PasswdStatus getPasswdInfoForUser(const std::string& user, long& uid_out, std::vector<std::string>& groupList_out);
