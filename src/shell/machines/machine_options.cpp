#include "shell/machines/machine_options.h"

#include "shell/frame/records.h"

std::optional<int> vrackIdForName(const std::vector<VRackRecord>& racks, const std::string& name) {
  const VRackRecord* rack = findByIdOrName(racks, -1, name);
  return rack ? std::optional(rack->id) : std::nullopt;
}

int requestedVRackId(const MachineOptionData& options, const std::vector<VRackRecord>& racks) {
  if (options.vrackName.empty()) return options.vrackId;
  const auto id = vrackIdForName(racks, options.vrackName);
  if (!id) fail("Could not find vrack with name given ");
  return *id;
}

std::vector<MachineRecord> requestedMachines(ShellSession& session, const MachineOptionData& options,
                                             const std::vector<FolderRecord>& folders, Purpose purpose) {
  return findMachines(session, folders, options.machineId, options.machineId == 0 ? options.machineName : "", purpose);
}

ChosenMachine chooseMachine(ShellSession& session, const MachineOptionData& options) {
  constexpr char kNoneNamed[] = "Either machine name or id must be provided.";
  auto folders = getFolderTypes(session);
  auto racks = getVRacksFromFolders(session, folders);
  if (options.machineId == 0 && options.machineName.empty()) fail(kNoneNamed);

  const auto candidates = requestedMachines(session, options, folders, Purpose::Lookup);
  const MachineRecord* machine = findByIdOrUniqueName(candidates, options.machineId, options.machineName);
  if (options.machineId < 0 && options.machineName.empty()) fail(kNoneNamed);
  if (!machine) fail("Machine not found (id wrong or name wrong or name not unique) ");
  return {std::move(folders), std::move(racks), *machine};
}
