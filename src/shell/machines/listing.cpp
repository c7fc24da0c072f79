// print machines. It asks only for the folder and the rack that it shows, and for hardware only with --full.
#include <algorithm>

#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/machines/machine_options.h"

namespace {

using namespace machine_options;

// ---- Which machines ----

/// The racks of every folder: a machine need not lie in the same one as its rack.
std::vector<VRackRecord> selectedRacks(std::vector<VRackRecord> racks, const MachineOptionData& options) {
  if (options.vrackId == 0 && options.vrackName.empty()) return racks;
  const auto id = options.vrackId != 0 ? options.vrackId : vrackIdForName(racks, options.vrackName);
  std::erase_if(racks, [&](const VRackRecord& rack) { return rack.id != id; });
  return racks;
}

std::vector<MachineRecord> getMachinesForVRacks(ShellSession& session, int folderId,
                                                const std::vector<VRackRecord>& racks) {
  std::vector<MachineRecord> machines;
  for (const VRackRecord& rack : racks) {
    session.attempt([&] {
      const auto response =
          session.call(text::cat("Unable to find any machines in vrack ", rack.id, " in folder ", folderId),
                       &Vux::getMachineInfoForVRack, rack.id, folderId);
      for (const auto& info : items(response.machines)) machines.push_back(toMachineRecord(info));
    });
  }
  return machines;
}

std::vector<MachineRecord> selectedMachines(ShellSession& session, const MachineOptionData& options) {
  const auto folders = getFolderTypes(session);
  const int folderId = listedFolder(folders, options.folder).id;
  const std::string& name = options.machineName;
  if (options.machineId == 0 && name.empty()) {
    const auto racks = getVRacksFromFolders(session, folders, Purpose::Listing);
    return getMachinesForVRacks(session, folderId, selectedRacks(racks, options));
  }
  auto machines = requestedMachines(session, options, {FolderRecord{.id = folderId, .name = {}}}, Purpose::Listing);
  std::erase_if(machines, [&](const MachineRecord& machine) {
    return machine.folder != folderId || (!name.empty() && machine.name != name);
  });
  return machines;
}

// ---- What is said of each ----

/// The lines for a machine's PCI devices and network interfaces.
struct Hardware {
  std::vector<std::string> devices;
  std::vector<std::string> interfaces;
};

std::string deviceLine(const t__DeviceInfo& device) {
  return text::cat(text::format(" %x:%x.%x ", device.bus, device.slot, device.function), textOf(device.vendorName), ' ',
                   textOf(device.deviceName));
}

std::string interfaceLine(const t__NetIF& interface) {
  return text::cat(interface.ifID, ' ', textOf(interface.eth), ' ', textOf(interface.macAddr), ' ',
                   textOf(interface.ip));
}

Hardware getHardware(ShellSession& session, const MachineRecord& machine) {
  const auto fetch = [&](std::string_view what, auto operation) {
    return session.callChecked(text::cat("Unable to get ", what, " for machine '", machine.name, "'"), operation,
                               machine.id);
  };
  try {
    return {recordsOf(fetch("devices", &Vux::getDevices).deviceList, deviceLine),
            recordsOf(fetch("network interfaces", &Vux::getNetworkInterfaces).netIfs, interfaceLine)};
  } catch (const CommandFailure&) {
    printError("");
    throw;
  }
}

void printField(std::string_view label, const auto& value) {
  constexpr int kIndent = 17;
  printLine(padded("", kIndent), padded(label, -20), ": ", value);
}

void printList(std::string_view label, const std::vector<std::string>& lines) {
  constexpr int kIndent = 20;
  printField(label, lines.size());
  printHelpLines(kIndent, lines);
}

void printJob(const JobRecord& job) {
  printField("jobid", job.jobID);
  printField("jobrecipeid", job.recipeID);
  printField("jobuser", job.userName);
  printField("jobgroup", job.groupName);
  printField("jobpermissions", permissionString(job.jobperm));
  printField("jobmodifiedby", job.lmb);
  if (!job.vmfilename.empty()) printField("jobvmfilename", job.vmfilename);
  printField("jobdate", ctimeText(job.lmd));
}

void printDetails(const MachineRecord& machine, const Hardware& hardware) {
  printField("number of cpus", machine.ncpus);
  printField("user", machine.user);
  printField("group", machine.group);
  printField("IP address", machine.pxeIp);
  printField("permissions", permissionString(machine.permission));
  printField("asset tag", machine.asset);
  printField("location", machine.location);
  printList("devices", hardware.devices);
  printList("network interfaces", hardware.interfaces);
  if (machine.job.jobID > 0) printJob(machine.job);
}

const Columns kTable{
    {{"vrackid", 7}, {"machid", 6}, {"mach", -17}, {"arch", -7}, {"cpu", -7}, {"pxe", -17}, {"status", 6}}};

void printMachineEntry(const MachineRecord& machine, const std::optional<Hardware>& hardware) {
  kTable.printRow(machine.vrackId, machine.id, machine.name, machine.arch, machine.cpu, machine.pxeEther,
                  machine.status);
  if (hardware) printDetails(machine, *hardware);
}

int printMachinesCommand(ShellSession& session, const MachineOptionData& options) {
  auto machines = selectedMachines(session, options);
  std::ranges::stable_sort(machines, {}, &MachineRecord::name);

  // All of it before the first row, so that a failure leaves no half table.
  std::vector<std::optional<Hardware>> hardware(machines.size());
  if (options.full) {
    for (std::size_t i = 0; i < machines.size(); ++i) hardware[i] = getHardware(session, machines[i]);
  }

  if (!machines.empty()) kTable.printHeader();
  for (std::size_t i = 0; i < machines.size(); ++i) printMachineEntry(machines[i], hardware[i]);
  return 0;
}

const CommandGroup<MachineOptionData> kCommands = {
    {.verb = "print",
     .noun = "machines",
     .options = {kVRackId.description("vrack id number").valueName("ID number"),
                 kVRack.description("vrack name").valueName("vrackname"), kSelectedId, kSelectedName,
                 Option("full", "d", "print all fields (print full list of fields)", &Data::full), kFolder},
     .help = {.lines = {"If no machine id or name given all machines are printed."}},
     .run = printMachinesCommand},
};

}  // namespace
