// Who may read or change an owned object. The library asks only when it copies for a user; all else is the service's to
// check.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

/// The bits of a permission digit.
enum class Access { Read = 4, Write = 2 };

/// Whether everybody has the access, or the user has as the object's owner or as a member of its group.
bool permits(const auto& object, Access access, const std::string& user, const std::vector<std::string>& groupList) {
  const int bit = static_cast<int>(access);
  const bool inGroup = std::ranges::find(groupList, object.getGroupName()) != groupList.end();
  return (object.getOthersPermissions() & bit) ||
         (object.getUserName() == user && (object.getUserPermissions() & bit)) ||
         (inGroup && (object.getGroupPermissions() & bit));
}

bool okToInclude(const auto& object, const std::string& user, const std::vector<std::string>& groupList) {
  return permits(object, Access::Read, user, groupList);
}
