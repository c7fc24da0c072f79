// The options that the machine commands share, and how they come to name a machine and a rack.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/frame/options.h"
#include "shell/machine_groups/lookups.h"
#include "shell/machines/lookups.h"

/// A 0 or an empty text is an option that was not given.
struct MachineOptionData {
  int vrackId = 0;
  int machineId = 0;
  std::string machineName;
  std::string pxeEther;
  std::string bmcEther;
  std::string arch;
  std::string cpu;
  int ncpus = 0;
  std::string user;
  std::string group;
  int permission = 0;
  std::string status;
  std::string vrackName;
  bool full = false;
  std::string folder;
  std::string vmType;
};

namespace machine_options {

using Data = MachineOptionData;

inline const Option kMachineId =
    Option("machineid", "m", "Machine ID number", &Data::machineId, Number{}).valueName("machine ID");
inline const Option kMachine("machine", "h", "machine name", &Data::machineName, NonEmptyText{});
// The same two in the words of the commands that only select a machine.
inline const Option kSelectedId = kMachineId.description("machine id number").valueName("machineidnumber");
inline const Option kSelectedName = kMachine.valueName("machinename");

inline const Option kVRackId =
    Option("vrackid", "v", "Virtual Rack ID", &Data::vrackId, Number{}).valueName("vrack ID");
inline const Option kVRack =
    Option("vrack", "n", "Virtual rack name", &Data::vrackName, NonEmptyText{}).valueName("vrack name");
inline const Option kArch =
    Option("arch", "a", "CPU architecture", &Data::arch, NonEmptyText{}).valueName("architecture name");
inline const Option kCpu = Option("cpu", "c", "CPU type", &Data::cpu, NonEmptyText{}).valueName("CPU type name");
inline const Option kNcpus = Option("ncpus", "z", "Number of CPUs", &Data::ncpus, Number{}).valueName("number of CPUs");
inline const Option kFolder("folder", "f", "folder name", &Data::folder, NonEmptyText{});

}  // namespace machine_options

/// Of two racks with one name, the first.
std::optional<int> vrackIdForName(const std::vector<VRackRecord>& racks, const std::string& name);

/// The rack that --vrack names, which must exist; else --vrackid, which is left to the service to check; else 0.
int requestedVRackId(const MachineOptionData& options, const std::vector<VRackRecord>& racks);

/// What --machineid or, without it, --machine finds in the folders.
std::vector<MachineRecord> requestedMachines(ShellSession& session, const MachineOptionData& options,
                                             const std::vector<FolderRecord>& folders, Purpose purpose);

/// The one machine that a command acts on, with the folders and racks in which it may lie.
struct ChosenMachine {
  std::vector<FolderRecord> folders;
  std::vector<VRackRecord> racks;
  MachineRecord machine;
};

/// Ends the command unless the options name exactly one machine. Deleted ones count.
ChosenMachine chooseMachine(ShellSession& session, const MachineOptionData& options);
