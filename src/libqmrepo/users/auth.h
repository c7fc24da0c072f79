// Users, their roles, and the roles' privileges. The policy is the service's: nothing here checks a right or refuses
// a duplicate.
//
// The functions return -1 with `errmsg` on failure, and append to their lists in id order. Of a record that is passed
// to name a link, only the id counts. A privilege that is not in force is never returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Repo;

struct QMUser {
  int id = -1;
  /// The login name on the host.
  std::string name = {};
  int folder = 1;
  std::int64_t systemUID = 0;
  std::string systemGUID = {};
  std::int64_t lmd = 0;
};

struct QMRole {
  int id = -1;
  std::string name = {};
};

struct QMPrivilege {
  /// For each kind of object: creating one, changing its owner, permissions or folder, and using its contents.
  enum ActionType : int {
    Invalid = -1,
    FolderData = 1001,
    ActionTriggers = 1002,
    ActionLogs = 1003,
    FamilyCreate = 2001,
    FamilyAttr = 2002,
    FamilyData = 2003,
    DistributionCreate = 3001,
    DistributionAttr = 3002,
    DistributionData = 3003,
    PackageCreate = 4001,
    PackageAttr = 4002,
    PackageData = 4003,
    FileCreate = 5001,
    FileAttr = 5002,
    FileData = 5003,
    DABCreate = 6001,
    DABAttr = 6002,
    DABData = 6003,
    SettingCreate = 7001,
    SettingAttr = 7002,
    SettingData = 7003,
    MachineCreate = 8001,
    MachineAttr = 8002,
    MachineData = 8003,
    MachineControl = 8004,
    VRackCreate = 8101,
    VRackAttr = 8102,
    VRackData = 8103,
    BuildGroupCreate = 8201,
    BuildGroupAttr = 8202,
    BuildGroupData = 8203,
    JobCreate = 9001,
    JobAttr = 9002,
    JobData = 9003,
    AuthData = 10001,
    ServiceMgr = 11001,
  };

  int id = -1;
  std::string name = {};
  std::string description = {};
  ActionType action = Invalid;
};

/// Stores the user in the folder "Active", whichever it names, and returns the new id.
int newUser(Repo* repo, const QMUser& user, std::string& errmsg);
int setUserInfo(Repo* repo, const std::string& lmb, const QMUser& user, std::string& errmsg);

int getAllUsers(Repo* repo, std::vector<QMUser>& users, std::string& errmsg);
int getAllRoles(Repo* repo, std::vector<QMRole>& roles, std::string& errmsg);
int getAllPrivileges(Repo* repo, std::vector<QMPrivilege>& privileges, std::string& errmsg);

/// By the id if it is positive, else by the name. Finding nothing is no failure.
int getIdentifiedUser(Repo* repo, int userID, const std::string& userName, std::vector<QMUser>& users,
                      std::string& errmsg);
int getIdentifiedRole(Repo* repo, int roleID, const std::string& roleName, std::vector<QMRole>& roles,
                      std::string& errmsg);
int getIdentifiedPrivilege(Repo* repo, int privilegeID, const std::string& privilegeName,
                           std::vector<QMPrivilege>& privileges, std::string& errmsg);

/// One entry for each link; roles come in the order in which they were given.
int getRolesForUser(Repo* repo, const QMUser& user, std::vector<QMRole>& roles, std::string& errmsg);
int getPrivilegesForRole(Repo* repo, const QMRole& role, std::vector<QMPrivilege>& privileges, std::string& errmsg);

int addUserToRole(Repo* repo, const QMUser& user, const QMRole& role, std::string& errmsg);
int removeUserFromRole(Repo* repo, const QMUser& user, const QMRole& role, std::string& errmsg);
int addPrivilegeToRole(Repo* repo, const QMPrivilege& privilege, const QMRole& role, std::string& errmsg);
int removePrivilegeFromRole(Repo* repo, const QMPrivilege& privilege, const QMRole& role, std::string& errmsg);
