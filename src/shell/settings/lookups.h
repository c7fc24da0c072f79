// Settings as the shell sees them, with their keys, ranks and action types, and the calls that fetch them.
//
// Lists keep the service's order. A call that fails ends the command, as `ShellSession::call` does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/vocabulary/setting_order.h"
#include "shell/frame/output.h"
#include "shell/system/folders.h"

namespace QmshSettings {

using settingsApplySort::AppendToFile;
using settingsApplySort::SetVariable;
using settingsApplySort::WriteToFile;

struct SettingRankRecord {
  std::string name;
  int rankID = -1;
  /// The higher, the more specific.
  int rank = 0;
};

std::vector<SettingRankRecord> getSettingRanks(ShellSession& session);

/// The service's ranks, fetched once in a process. If it has none or fails, which is reported, the built-in ones.
const std::vector<SettingRankRecord>& ensureSettingRanks(ShellSession& session);

struct SettingActionTypeRecord {
  int id = -1;
  std::string name;
};

std::vector<SettingActionTypeRecord> getSettingActionTypes(ShellSession& session);

struct SettingKeyRecord {
  int id = -1;
  std::string name;
  int actionTypeId = -1;
};

std::vector<SettingKeyRecord> getSettingKeys(ShellSession& session);

/// A service that cannot be reached accepts no name.
bool acceptsKeyName(ShellSession& session, const std::string& name);

/// Holds even the fields that no command shows, because a change sends the whole record back.
struct SettingRecord {
  int id = -1;
  int parent = -1;
  std::string key;
  std::string relativekey;
  /// A variable's name or a file's path.
  std::string targetname;
  /// In the clear, even if the key is secure.
  std::string targetcontents;
  int targetfileid = -1;
  int registry = -1;
  int actiontypeid = -1;
  std::string type;
  std::string rankname;
  int rankid = -1;
  int rankvalue = 0;
  // A scope of 0 or less is none.
  int scopefamily = -1;
  int scopedistribution = -1;
  int scopemachine = -1;
  int scopevirtualrack = -1;
  int flags = 0;
  int recipeid = -1;
  int jobid = -1;
  int acl = 0;
  std::string user;
  std::string group;
  PermissionDigits perm;
  int fileuid = 0;
  int filegid = 0;
  PermissionDigits fileperm;
  int folder = 1;
  /// Last modified by, and when.
  std::string lmb;
  std::int64_t lmd = 0;
  bool isMultiValue = false;
  bool isSecure = false;
};

SettingRecord toSettingRecord(const t__Setting2& setting);

/// Whose settings are wanted. With neither a recipe nor a job, they are the general ones.
struct SettingOwner {
  int recipeId = -1;
  int jobId = -1;
  /// Everybody's, whatever the ids say.
  bool all = false;
};

std::vector<SettingRecord> getSettingsOfFolders(ShellSession& session, const SettingOwner& owner,
                                                const std::vector<FolderRecord>& folders);

}  // namespace QmshSettings
