// Who may read an owned object. The library asks only when it copies for a user; all else is the service's to check.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

/// Whether everybody may read the object, or the user may as its owner or as a member of its group.
bool okToInclude(const auto& object, const std::string& user, const std::vector<std::string>& groupList) {
  constexpr int kRead = 4;
  const bool inGroup = std::ranges::find(groupList, object.getGroupName()) != groupList.end();
  return (object.getOthersPermissions() & kRead) ||
         (object.getUserName() == user && (object.getUserPermissions() & kRead)) ||
         (inGroup && (object.getGroupPermissions() & kRead));
}
