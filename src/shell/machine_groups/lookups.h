// Virtual racks and build groups as the shell's command groups see them, and the calls that fetch them.
//
// Lists keep the order of the folders, and within a folder the service's. A name may repeat across folders: pick a
// record with `findByIdOrUniqueName`. A folder that cannot be read ends the command, as `ShellSession::call` does.
#pragma once

#include <string>
#include <vector>

#include "shell/frame/output.h"
#include "shell/system/folders.h"

/// A named set of machines. A machine is in exactly one rack, and in any number of build groups.
struct GroupRecord {
  int id = 0;
  std::string name;
  /// Its owners.
  std::string user;
  std::string group;
  PermissionDigits permission;
  int folder = 1;
};

using VRackRecord = GroupRecord;
using BuildGroupRecord = GroupRecord;

/// A single rack that cannot be read is reported and left out.
std::vector<VRackRecord> getVRacksFromFolders(ShellSession& session, const std::vector<FolderRecord>& folders,
                                              Purpose purpose = Purpose::Lookup);

/// Given a machine id, the groups that hold this machine instead, whatever their folder.
std::vector<BuildGroupRecord> getBuildGroupsFromFolders(ShellSession& session, const std::vector<FolderRecord>& folders,
                                                        int machineId = 0);
