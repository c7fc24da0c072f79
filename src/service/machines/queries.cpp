// Reading machines: by id, by name, and those of a rack or a build group. Lists leave out what the caller may not read.
#include "libqmcgen/qmlogger.h"
#include "service/frame/conversions.h"
#include "service/jobs/job_info.h"
#include "service/machines/machines.h"

namespace {

void toSoapAddresses(const Request& request, int interfaceID, t__NetIF& info) {
  const QMInterface interface(request.repo(), interfaceID);
  info.ip = request.copy(interface.getIPAddr());
  info.eth = request.copy(interface.getMACAddr());
}

void toSoapMachineInfo(const Request& request, const QMMachineInfo& machine, t__MachineInfo& info) {
  info.name = request.copy(machine.getName());
  info.machineid = machine.getID();
  info.vrack = machine.getVRackID();
  toSoapAddresses(request, machine.getInterfaceID(), info.pxe);
  toSoapAddresses(request, machine.getBMCInterfaceID(), info.bmc);
  info.arch = request.copy(machine.getArch());
  info.cpu = request.copy(machine.getCPU());
  info.ncpus = machine.getNumCPUs();
  toSoapOwnership(request, machine, info);
  info.asset = request.copy(machine.getAsset());
  info.location = request.copy(machine.getLocation());
  info.folder = machine.getFolderID();
  info.status = request.copy(machine.getStatus());
  info.currentJobID = machine.getJobID();
  info.hasBeenModified = machine.getFlags().isSet(QM_MACHINE_FLAG_MODIFIED) ? 1 : 0;
  info.modifyURL = request.copy(machine.getPlnUrl());
}

/// The newest job in the machine's folder; a blank one if there is none, or if the caller may not read that one.
QMJobInfo newestJob(const Request& request, const QMMachineInfo& machine) {
  if (const int id = QMJobInfo::getNewestJobID(request.repo(), machine.getID(), machine.getFolderID()); id > 0) {
    auto job = loaded<QMJobInfo>(request.repo(), id);
    if (request.may(Access::Read, job)) return job;
  }
  return QMJobInfo(request.repo());
}

void toSoapMachineInfoWithJob(const Request& request, const QMMachineInfo& machine, VMImages& images,
                              t__MachineInfo& info) {
  toSoapMachineInfo(request, machine, info);
  try {
    toSoapJobInfo(request, newestJob(request, machine), images, /*faultName=*/"", info.jobInfo);
  } catch (const QMRepoException&) {
    // The machine is worth sending without its job.
  }
}

void send(const Request& request, const std::vector<QMMachineInfo>& machines,
          qmt__ArrayOfMachineInfoResponse& response) {
  VMImages images;
  request.fill(response.machines, machines, [&](const Request&, const QMMachineInfo& machine, t__MachineInfo& info) {
    toSoapMachineInfoWithJob(request, machine, images, info);
  });
}

void sendReadable(const Request& request, std::vector<QMMachineInfo> machines,
                  qmt__ArrayOfMachineInfoResponse& response) {
  send(request, request.readable(std::move(machines)), response);
}

/// What `read(machines)` appends. Some operations blame the client if it fails.
std::vector<QMMachineInfo> listMachines(const Request& request, Blame blame, const std::string& failed,
                                        const auto& read) {
  try {
    std::vector<QMMachineInfo> machines;
    read(machines);
    return machines;
  } catch (const QMRepoException& error) {
    Fault fault = request.databaseFault(failed, error.message());
    fault.blame = blame;
    throw fault;
  }
}

std::vector<QMMachineInfo> machinesOfRack(const Request& request, int rackID, int folderID, Blame blame) {
  loadRack(request, rackID, Access::Read);
  request.folder(folderID);
  return listMachines(
      request, blame,
      text::cat(": Failed to get existing machines in vrack (id = ", rackID, ") from folder (id = ", folderID, ")."),
      [&](auto& machines) { QMMachineInfo::getMachines(request.repo(), rackID, folderID, machines); });
}

/// Only in the folder "Active" is there one at most.
std::vector<QMMachineInfo> machinesNamed(const Request& request, const std::string& name, const QMFolderType& folder) {
  if (folder.getName() == QMFolderType::ActiveFolder) {
    const auto machine = request.find<QMMachineInfo>(
        name, text::cat(": Failed to get machine data for '", name, "' from folder (id = ", folder.getID(), ")."));
    return machine ? std::vector{*machine} : std::vector<QMMachineInfo>{};
  }
  auto machines = request.listThrowing<QMMachineInfo>(": Failed to get existing machines.", QMMachineInfo::getMachines,
                                                      /*vrackID=*/-1, folder.getID());
  std::erase_if(machines, [&](const QMMachineInfo& machine) { return machine.getName() != name; });
  return machines;
}

}  // namespace

int qmt__getMachineInfo(soap* context, const char* hmac, int machineID, qmt__getMachineInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(machineID, kMachine);
    VMImages images;
    toSoapMachineInfoWithJob(request, registeredMachine(request, hmac, machineID, Access::Read), images, response.info);
  });
}

int qmt__getMachineInfoForVRack(soap* context, const char* hmac, int rackID, int folderID,
                                qmt__ArrayOfMachineInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(rackID, kRack).check();
    Arguments().id(folderID, "folder").check();
    request.authorize(hmac, {QMPrivilege::MachineData});
    sendReadable(request, machinesOfRack(request, rackID, folderID, Blame::Client), response);
  });
}

int qmt__getMachineInfoForBuildGroup(soap* context, const char* hmac, int groupID,
                                     qmt__ArrayOfMachineInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(groupID, "Build group").check();
    request.authorize(hmac, {QMPrivilege::MachineData, QMPrivilege::BuildGroupData});
    const auto group = request.load<QMBuildGroupInfo>(
        groupID, kBuildGroup, kBuildGroupMissing,
        text::cat(": Failed to get Build group data for Build group (id = ", groupID, ")."));
    request.requireAccess(group, Access::Read, kBuildGroup);
    auto members = listMachines(request, Blame::Client,
                                text::cat(": Failed to get existing machines in buildgroup (id = ", groupID, ")."),
                                [&](auto& machines) { group.getMachines(machines); });
    sendReadable(request, std::move(members), response);
  });
}

int qmt__getNamedMachineFromFolder(soap* context, const char* hmac, const char* name, int folderID,
                                   qmt__ArrayOfMachineInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(folderID, "folder");
    checkArgument(!isEmpty(name), "Invalid (NULL or empty) name specified.");
    authorizeUnlessBuiltIn(request, hmac, QMPrivilege::MachineData);
    const auto folder = request.load<QMFolderType>(
        folderID, text::cat(": Failed to get folder data for folder (id = ", folderID, ")."));
    // qmhinvd, as the built-in owner, asks whether a node's machine is registered, whoever may read it.
    auto machines = machinesNamed(request, name, folder);
    send(request, request.isBuiltInOwner() ? machines : request.readable(std::move(machines)), response);
  });
}

int qmt__getAvailableMachines(soap* context, const char* hmac, int rackID, ArrayOfLong& ids) {
  QMLoggerLogmsg("qmt__getAvailableMachines has been deprecated.  Use qmt__getMachineInfoForVRack instead.");
  return serve(context, __func__, [&](Request& request) {
    const int active = request.activeFolder().getID();
    Arguments().id(rackID, kRack).check();
    request.authorize(hmac, {QMPrivilege::MachineData, QMPrivilege::VRackData});
    request.fill(ids, request.readable(machinesOfRack(request, rackID, active, Blame::Server)), toSoapID);
  });
}
