// A family's applications: Windows optional components, services and third-party programs. They form trees.
//
// The functions return -1 with `errmsg` on failure, and append to their lists.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"

class Repo;

struct QMAppInfo {
  int getID() const { return appId; }
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_TESAPP; }
  bool operator==(const QMAppInfo&) const = default;

  std::string name = {};
  std::string displayname = {};
  std::string description = {};
  std::string pathname = {};
  std::string start_prog = {};
  /// One of the kinds of common/vocabulary/stackdefs.h, or "Unknown".
  std::string app_type = {};
  std::string args = {};
  /// Whom newApp stores as the last to change the row. It is never read back.
  std::string user_name = {};
  /// The names from the root down to this one, joined by "/". Only the two listings fill it.
  std::string hier_name = {};
  std::string setup_dll = {};
  std::string requires_ = {};
  std::string svcStartName = {};
  std::string svcSectionName = {};
  int appId = -1;
  int familyId = -1;
  int folder = -1;
  /// -1 marks a root.
  int parent = -1;
  /// The dentry of `pathname`.
  int path_id = -1;
  int pkg_id = -1;
  int svcType = -1;
  int svcStartType = -1;
  int svcErrorControl = -1;
};

/// Returns the kind's id.
int appTypeFromName(Repo* repo, const std::string& name, std::string& errmsg);
/// On failure `name` is "Unknown".
int appNameFromType(Repo* repo, int type_id, std::string& name, std::string& errmsg);

/// Stores the application in the folder "Active", with at most 512 bytes of its description, and returns the new id.
int newApp(Repo* repo, const QMAppInfo& app, std::string& errmsg);
int setAppInfo(Repo* repo, const std::string& user, const QMAppInfo& app, std::string& errmsg);

/// Appends nothing if there is no such application.
int getAppInfo(Repo* repo, int appid, std::vector<QMAppInfo>& apps, std::string& errmsg);

/// Both list by hierarchical name, and leave out an application whose parents lead to no root.
int getAppsFromFolder(Repo* repo, int folder, std::vector<QMAppInfo>& apps, std::string& errmsg);
/// Only those of the folder "Active".
int getAppsForFamily(Repo* repo, int family, std::vector<QMAppInfo>& apps, std::string& errmsg);
