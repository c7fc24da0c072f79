// A setting: one value for a variable or a file of the built server.
//
// It is global, or belongs to a recipe, or to a job. Global settings are copied to each new recipe, and a recipe's to
// each new job (hooks.h), so a later change never reaches a job that exists.
#pragma once

#include <cstdint>
#include <string>

#include "libqmrepo/settings/setting_flags.h"

struct QMSetting2 {
  const std::string& getUserName() const { return user_name; }
  const std::string& getGroupName() const { return group_name; }
  int getUserPermissions() const { return user_perm; }
  int getGroupPermissions() const { return group_perm; }
  int getOthersPermissions() const { return other_perm; }

  // What applySettingsSort reads.
  const std::string& typeName() const { return type; }
  const std::string& targetName() const { return targetname; }
  int scopeMachine() const { return scopemachine; }
  int scopeFamily() const { return scopefamily; }
  int scopeVirtualRack() const { return scopevirtualrack; }
  int rankValue() const { return rankvalue; }
  const std::string& lastModifiedBy() const { return lmb; }
  std::int64_t lastModifiedDate() const { return lmd; }
  int recordId() const { return id; }

  /// Whether both are the same setting in the same place. The value is left out, so that a recipe which has changed
  /// its copy is not given another; so are the ids of the record and its parent, the owner and the distribution.
  bool operator==(const QMSetting2& other) const;

  int id = -1;
  int parent = -1;
  /// The name of the setting key.
  std::string key = {};
  std::string relative_key = {};
  /// The variable's name or the file's path.
  std::string targetname = {};
  /// The value, in plain form.
  std::string targetcontents = {};
  /// The dentry that holds the value, unless the row does.
  int targetfileid = -1;
  int registry = -1;

  // Where an id is not given, the writers look it up by the name.
  int actiontypeid = -1;
  std::string type = {};
  std::string rankname = {};
  int rankid = -1;
  int rankvalue = 0;

  // What the setting is restricted to; 0 or less for no restriction.
  int scopefamily = -1;
  int scopedistribution = -1;
  int scopemachine = -1;
  int scopevirtualrack = -1;

  QMSettingFlagSet flags = {};
  /// The recipe.
  int dabid = -1;
  int jobid = -1;
  int acl = -1;

  // Who may see and change the setting.
  std::string user_name = {};
  std::string group_name = {};
  int user_perm = 6;
  int group_perm = 0;
  int other_perm = 0;
  int folder = -1;

  // Owner and mode of the target file. They are kept only with a value that lies in a dentry.
  int file_uid = 0;
  int file_gid = 0;
  int file_user_perm = 6;
  int file_group_perm = 0;
  int file_other_perm = 0;

  // As read; the writers stamp the row themselves.
  std::string lmb = {};
  std::int64_t lmd = -1;
};
