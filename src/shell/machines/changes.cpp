// Changing a machine. The service takes only whole records, so each command reads one, edits it and sends it back.
#include "shell/frame/command.h"
#include "shell/frame/permission_option.h"
#include "shell/machines/machine_options.h"

namespace {

using namespace machine_options;

MachineRecord withOptions(const ChosenMachine& chosen, const MachineOptionData& options) {
  MachineRecord machine = chosen.machine;
  applyIfGiven(machine.vrackId, requestedVRackId(options, chosen.racks));
  applyIfGiven(machine.name, options.machineName);
  applyIfGiven(machine.arch, options.arch);
  applyIfGiven(machine.cpu, options.cpu);
  applyIfGiven(machine.ncpus, options.ncpus);
  applyIfGiven(machine.user, options.user);
  applyIfGiven(machine.group, options.group);
  applyIfGiven(machine.status, options.status);
  if (options.permission != 0) machine.permission = splitPermissionDigits(options.permission);
  if (!options.folder.empty()) {
    const auto folderId = folderIdForName(chosen.folders, options.folder);
    if (!folderId) fail("Could not find folder '", options.folder, "'");
    machine.folder = *folderId;
  }
  return machine;
}

int updateMachineCommand(ShellSession& session, const MachineOptionData& options) {
  const MachineRecord machine = withOptions(chooseMachine(session, options), options);
  session.callChecked(text::cat("Unable to update machine '", machine.name, "'"), &Vux::setMachineInfo, machine.id,
                      machine.name, machine.vrackId, machine.arch, machine.cpu, machine.ncpus, machine.pxeEther,
                      machine.pxeIp, machine.bmcEther, machine.bmcIp, machine.user, machine.group,
                      machine.permission.user, machine.permission.group, machine.permission.other, machine.asset,
                      machine.location, machine.status, machine.folder);
  return 0;
}

int deleteMachineCommand(ShellSession& session, MachineOptionData options) {
  options.folder = kDeletedFolder;
  return updateMachineCommand(session, options);
}

int testMachineCommand(const CommandLine&) {
  printError("Not yet implemented ");
  return 0;
}

const Option kUser = Option("user", "u", "User name", &Data::user, NonEmptyText{}).valueName("username");
const Option kGroup = Option("group", "g", "Group name", &Data::group, NonEmptyText{}).valueName("groupname");
const Option kStatus("status", "s", "Machine Status", &Data::status, NonEmptyText{});

const CommandGroup<MachineOptionData> kCommands = {
    {.verb = "delete", .noun = "machine", .options = {kSelectedId, kSelectedName}, .run = deleteMachineCommand},
    {.verb = "move",
     .noun = "machine",
     .options = {kSelectedId, kSelectedName, kFolder.required()},
     .help = {.lines = {"Moves the specified machine to a specified folder."}},
     .run = updateMachineCommand},
    {.verb = "update",
     .noun = "machine",
     .options = {kMachineId, kMachine, kVRackId, kVRack, kArch, kCpu, kNcpus, kUser, kGroup,
                 permissionOption("q", &Data::permission), kStatus, kFolder},
     .help = {.lines = {"Updates the specified fields of the specified machine.",
                        "Any field not mentioned is left unchanged."}},
     .run = updateMachineCommand},
};

/// Its help lists options, but it reads no word and needs no session: so it is no row of the group.
const struct TestMachineRegistration {
  TestMachineRegistration() {
    registerCommand({.verb = "test",
                     .noun = "machine",
                     .options = {kSelectedId.syntax(), kSelectedName.syntax()},
                     .help = {.lines = {"Not yet  supported."}},
                     .run = testMachineCommand});
  }
} kTestMachine;

}  // namespace
