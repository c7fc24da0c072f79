// Machines as the shell's command groups see them, and the calls that fetch them.
//
// A record holds what one answer brings. Devices and interfaces cost two more calls for each machine, so only the
// listing that shows them asks for them.
#pragma once

#include <string>
#include <vector>

#include "shell/frame/output.h"
#include "shell/jobs/job_record.h"
#include "shell/system/folders.h"

struct MachineRecord {
  int id = 0;
  int vrackId = 0;
  std::string name;
  std::string arch;
  std::string cpu;
  int ncpus = 0;
  std::string user;
  std::string group;
  // The addresses of the interface that it boots from, and of its management interface.
  std::string pxeIp;
  std::string pxeEther;
  std::string bmcIp;
  std::string bmcEther;
  PermissionDigits permission;
  std::string asset;
  std::string location;
  std::string status;
  int folder = 1;
  /// It has a current job if this one's id is positive.
  JobRecord job;
};

MachineRecord toMachineRecord(const t__MachineInfo& info);

/// From whichever folder holds it. An id that no machine has ends the command, as `ShellSession::call` does.
MachineRecord getMachineById(ShellSession& session, int id);

/// The machine with the id, if that is positive; else all that have the name in any of the folders. A folder that
/// cannot be searched is reported and skipped. `findByIdOrUniqueName` then picks the one that the user means.
std::vector<MachineRecord> findMachines(ShellSession& session, const std::vector<FolderRecord>& folders, int id,
                                        const std::string& name, Purpose purpose = Purpose::Lookup);
