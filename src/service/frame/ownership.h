// The owner, group and permission digits that recipes, jobs, machines, racks, build groups and settings all carry.
#pragma once

#include <string>
#include <string_view>

class Request;

struct Ownership {
  static Ownership of(const auto& record) {
    return {record.getUserName(), record.getGroupName(), record.getUserPermissions(), record.getGroupPermissions(),
            record.getOthersPermissions()};
  }

  void applyTo(auto& record) const {
    record.setUserName(user);
    record.setGroupName(group);
    record.setUserPermissions(userPerm);
    record.setGroupPermissions(groupPerm);
    record.setOthersPermissions(otherPerm);
  }

  bool operator==(const Ownership&) const = default;

  std::string user;
  std::string group;
  int userPerm = 0;
  int groupPerm = 0;
  int otherPerm = 0;
};

/// What the configuration gives to new machines, racks and build groups. If it cannot be read, they belong to the
/// built-in owner and are open to all; the log says so, and calls the record `kind`.
Ownership getDefaultOwnership(const Request& request, std::string_view kind);
