// Changing a machine. A request brings the whole new state, and what differs decides which privileges it takes.
#include "libqmrepo/sqlite/transaction.h"
#include "service/frame/ownership.h"
#include "service/machines/mac_address.h"
#include "service/machines/machines.h"

namespace {

struct Addresses {
  static Addresses of(const QMInterface& interface) { return {interface.getMACAddr(), interface.getIPAddr()}; }
  bool operator==(const Addresses& other) const { return sameMacAddress(mac, other.mac) && ip == other.ip; }

  std::string mac;
  std::string ip;
};

struct Description {
  static Description of(const QMMachineInfo& machine) {
    return {machine.getName(),   machine.getArch(),  machine.getCPU(),     machine.getNumCPUs(),
            machine.getStatus(), machine.getAsset(), machine.getLocation()};
  }

  /// Asset and location are only ever compared.
  void applyTo(QMMachineInfo& machine) const {
    machine.setName(name).setArch(arch).setCPU(cpu).setNumCPUs(cpus).setStatus(status);
  }

  bool operator==(const Description&) const = default;

  std::string name;
  std::string arch;
  std::string cpu;
  int cpus;
  std::string status;
  std::string asset;
  std::string location;
};

Fault addressTaken(int machineID, std::string_view mac) {
  return clientFault(text::cat(": Unable to update hardware address of machine (id = ", machineID, ") to '", mac, "'."),
                     "Active machine with the same hardware address already exists.");
}

/// Returns the id of the interface. A new address makes a new one, and the machine keeps the old one too.
int writeInterface(const Request& request, int machineID, const Addresses& pxe) {
  QMInterface interface(request.repo(), pxe.mac);
  if (interface.getMachineID() > 0 && interface.getMachineID() != machineID) throw addressTaken(machineID, pxe.mac);
  interface.setIPAddr(pxe.ip).setMachineID(machineID).setName(interface.getMACAddr());
  request.store(interface, kPxeWriteFailed);
  return interface.getID();
}

/// What came of taking a machine out of its build groups.
struct Departure {
  bool failed = false;
  /// The groups that it is still in, each as "'NAME' ".
  std::string remaining;
};

/// Leaves the groups that the caller may write. If any other remains, the machine's own check refuses the move.
Departure leaveBuildGroups(const Request& request, const QMMachineInfo& machine) {
  Departure departure;
  const auto succeeds = [&](const auto& step) {
    try {
      step();
      return true;
    } catch (const QMRepoException&) {
      departure.failed = true;
      return false;
    }
  };
  std::vector<QMBuildGroupInfo> groups;
  succeeds([&] { machine.getBuildGroups(groups, -1); });
  for (QMBuildGroupInfo& group : groups) {
    const bool left = request.may(Access::Write, group) && succeeds([&] { group.removeMachine(machine.getID()); });
    if (!left) departure.remaining += text::cat('\'', group.getName(), "' ");
  }
  return departure;
}

Fault incompleteFault(const Request& request, int machineID, const Departure& departure, const std::string& reason) {
  if (!departure.failed) {
    return request.databaseFault(text::cat(": Failed to move machine from active folder (id = ", machineID, ")."),
                                 reason);
  }
  return request.databaseFault(
      text::cat(" : Buildgroup membership exists for the machine being moved from Active folder (id = ", machineID,
                ")."),
      departure.remaining.empty() ? reason : "Please remove machine from build groups: " + departure.remaining);
}

/// Writes the interface, the memberships and the machine, or none of them.
void storeInFolder(const Request& request, QMMachineInfo& machine, const Addresses& pxe, const QMFolderType& folder) {
  const int id = machine.getID();
  Transaction transaction = request.guard();
  machine.setInterfaceID(writeInterface(request, id, pxe));
  const int active = request.activeFolder().getID();
  const bool leavesActive = machine.getFolderID() == active && folder.getID() != active;
  const Departure departure = leavesActive ? leaveBuildGroups(request, machine) : Departure{};

  request.stamp(machine.setFolder(folder));
  try {
    machine.checkInvariants();
    machine.pushToDatabase();
  } catch (const QMInvalidKeyException&) {
    throw addressTaken(id, pxe.mac);
  } catch (const QMDuplicateKeyException&) {
    throw clientFault(text::cat(": Unable to rename machine (id = ", id, ") to '", machine.getName(), "'."),
                      "Active machine with the same name already exists.");
  } catch (const QMIncompleteException& error) {
    throw incompleteFault(request, id, departure, error.message());
  }
  transaction.commit();
}

}  // namespace

int qmt__setMachineInfo(soap* context, const char* hmac, int machineID, const char* name, int rackID, const char* arch,
                        const char* cpu, int cpus, const char* pxeMac, const char* pxeIP, const char* bmcMac,
                        const char* bmcIP, const char* user, const char* group, int userPermissions,
                        int groupPermissions, int othersPermissions, const char* asset, const char* location,
                        const char* status, int folderID, qmt__setMachineInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(rackID, kRack)
        .id(machineID, kMachine)
        .id(folderID, "folder")
        .present(name, "machine name")
        .present(arch, "architecture name")
        .present(cpu, "CPU name")
        .present(pxeMac, "PXE ethernet address")
        .present(pxeIP, "PXE IP address")
        .present(bmcMac, "BMC ethernet address")
        .present(bmcIP, "BMC IP address")
        .present(user, "machine user (owner)")
        .present(group, "machine group (of owner)")
        .present(asset, "asset name")
        .present(location, "location name")
        .present(status, "status")
        .check();
    parsePxeAddress(pxeMac);
    request.identify(hmac);
    QMMachineInfo machine = loadMachine(request, machineID);
    response.id = machineID;

    const Addresses pxe{pxeMac, pxeIP};
    const Ownership ownership{user, group, userPermissions, groupPermissions, othersPermissions};
    const Description description{name, arch, cpu, cpus, status, asset, location};
    // One interface serves for both booting and management.
    const auto stored = Addresses::of(QMInterface(request.repo(), machine.getInterfaceID()));
    const bool readdressed = stored != pxe || stored != Addresses{bmcMac, bmcIP};
    const bool changesRack = rackID != machine.getVRackID();
    const bool moved = changesRack || folderID != machine.getFolderID();
    const bool changed = request.requireForChanges(
        {{QMPrivilege::VRackData, changesRack},
         {QMPrivilege::MachineAttr, readdressed || moved || ownership != Ownership::of(machine)},
         {QMPrivilege::MachineData, description != Description::of(machine)}},
        text::cat("machine '", machine.getName(), '\''));
    if (!changed) return;
    request.requireAccess(machine, Access::Write, kMachine);
    if (changesRack) loadRack(request, rackID, Access::Write);
    const QMFolderType folder = request.folder(folderID);

    description.applyTo(machine.setVRackID(rackID));
    ownership.applyTo(machine);
    request.attempt(text::cat(": Failed to update machine data for machine (id = ", machineID, ")."),
                    [&] { storeInFolder(request, machine, pxe, folder); });
  });
}
