#include "shell/machines/lookups.h"

#include "shell/frame/records.h"

MachineRecord toMachineRecord(const t__MachineInfo& info) {
  return {.id = info.machineid,
          .vrackId = info.vrack,
          .name = textOf(info.name),
          .arch = textOf(info.arch),
          .cpu = textOf(info.cpu),
          .ncpus = info.ncpus,
          .user = textOf(info.user),
          .group = textOf(info.group),
          .pxeIp = textOf(info.pxe.ip),
          .pxeEther = textOf(info.pxe.eth),
          .bmcIp = textOf(info.bmc.ip),
          .bmcEther = textOf(info.bmc.eth),
          .permission = {info.perm.user, info.perm.group, info.perm.other},
          .asset = textOf(info.asset),
          .location = textOf(info.location),
          .status = textOf(info.status),
          .folder = info.folder,
          .job = toJobRecord(info.jobInfo)};
}

MachineRecord getMachineById(ShellSession& session, int id) {
  return toMachineRecord(session.call(text::cat("Failed to find machine ", id), &Vux::getMachineInfo, id).info);
}

std::vector<MachineRecord> findMachines(ShellSession& session, const std::vector<FolderRecord>& folders, int id,
                                        const std::string& name, Purpose purpose) {
  if (id > 0) return {getMachineById(session, id)};
  std::vector<MachineRecord> machines;
  for (const FolderRecord& folder : folders) {
    const auto search = [&] {
      const auto response =
          session.call("Unable to find specified machine", &Vux::getNamedMachineFromFolder, name, folder.id);
      for (const auto& info : items(response.machines)) machines.push_back(toMachineRecord(info));
    };
    session.attempt(search, purpose);
  }
  return machines;
}
