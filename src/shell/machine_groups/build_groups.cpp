// The commands on build groups and their members.
#include <algorithm>

#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/machine_groups/groups.h"

namespace {

constexpr GroupKind kBuildGroup = {
    .word = "buildgroup",
    .name = "build group",
    .fullName = "build group",
    .capitalName = "Build group",
    .idTitle = "buildgroupId",
    .fetch = [](ShellSession& session, const auto& folders) { return getBuildGroupsFromFolders(session, folders); },
    .create = createThrough<&Vux::newBuildGroup>,
    .store = storeThrough<&Vux::setBuildGroupInfo>,
};

void printMembers(ShellSession& session, const BuildGroupRecord& group) {
  constexpr std::string_view kIndent = "      ";
  const auto machines = items(session
                                  .call(text::cat(kIndent, "Unable to get machines for build group ", group.id),
                                        &Vux::getMachineInfoForBuildGroup, group.id)
                                  .machines);
  if (machines.empty()) return;
  printLine(kIndent, "machineId name                        vrack     arch    cpu");
  for (const t__MachineInfo& machine : machines) {
    printLine(kIndent, padded(machine.machineid, 9), ' ', padded(textOf(machine.name), -25), ' ',
              padded(machine.vrack, 7), ' ', padded(textOf(machine.arch), -8), ' ', padded(textOf(machine.cpu), -8));
  }
  printLine("");
}

int printBuildGroupsCommand(ShellSession& session, const GroupOptionData& options) {
  const FolderRecord folder = listedFolder(session, options);
  auto groups = getBuildGroupsFromFolders(session, {folder}, options.machineId);
  std::ranges::stable_sort(groups, {}, &BuildGroupRecord::name);
  printGroups(kBuildGroup, groups, folder.id, options, [&](const BuildGroupRecord& group) {
    if (options.listMachines) session.attempt([&] { printMembers(session, group); });
  });
  return 0;
}

int testBuildGroupCommand(ShellSession& session, const GroupOptionData& options) {
  requireGroupToTest(kBuildGroup, options);
  const int id = testedGroupId(getBuildGroupsFromFolders(session, getFolderTypes(session), options.machineId), options);
  printLine(id);
  return id != 0 ? 0 : 1;
}

int changeMembership(ShellSession& session, const GroupOptionData& options, auto operation, std::string_view verb,
                     std::string_view preposition) {
  const int machineId = options.machineId;
  if (machineId == 0 || options.id == 0) fail("Option --machineid=number and --buildgroupid=number are required.");
  if (machineId < 0) fail("Machine ID needs to be numeric.");
  if (options.id < 0) fail("Build group ID needs to be numeric.");
  const std::string failure = text::cat("Unable to ", verb, " machine (id = ", machineId, ") ", preposition,
                                        " build group (id = ", options.id, ").");
  printLine(session.call(failure, operation, machineId, options.id).id);
  return 0;
}

int addMachineToGroupCommand(ShellSession& session, const GroupOptionData& options) {
  return changeMembership(session, options, &Vux::addMachineToBuildGroup, "add", "to");
}

int removeMachineFromGroupCommand(ShellSession& session, const GroupOptionData& options) {
  return changeMembership(session, options, &Vux::removeMachineFromBuildGroup, "remove", "from");
}

const GroupOptions kOption(kBuildGroup, "b", "BuildGroup");
const Option kListMachines("listmachines", "L", "Turns on listing machines in a build group",
                           &GroupOptionData::listMachines);
const Option kMachineId = Option("machineid", "m", "machine id number", &GroupOptionData::machineId, kGroupNumber)
                              .valueName("argument is machine id number");
const std::vector kMembershipOptions = {
    kMachineId.description("Machine ID").valueName("Machine ID").required(),
    kOption.id.description("Build group ID").valueName("Build group ID").required(),
};

// A build group is named with --buildgroup and chosen with --buildgroupid: `update buildgroup --buildgroup=1lab`
// would change group 1.
const CommandGroup<GroupOptionData, NeighbourNames::AreRefused> kCommands = {
    {.verb = "add",
     .noun = "buildgroup",
     .options = {kOption.name.required()},
     .run = std::bind_front(addGroup, kBuildGroup)},
    {.verb = "add",
     .noun = "machinetogroup",
     .options = kMembershipOptions,
     .help = {.lines = {"The given machine is added to given build group."}},
     .run = addMachineToGroupCommand},
    {.verb = "delete",
     .noun = "buildgroup",
     .options = {kOption.id, kOption.name},
     .run = std::bind_front(deleteGroup, kBuildGroup, /*lead=*/"")},
    {.verb = "move",
     .noun = "buildgroup",
     .options = {kOption.idToMove, kOption.folder.required(), kOption.name},
     .help = {.lines = {"Move a build group into a specified folder. "}},
     .run = std::bind_front(moveGroup, kBuildGroup)},
    {.verb = "print",
     .noun = "buildgroups",
     .options = {kOption.id, kListMachines, kMachineId, kOption.folder, kOption.name},
     .help = {.lines = {"If no options are given all build groups are printed. "
                        "If both ID and Name are given, ID takes precedence."}},
     .run = printBuildGroupsCommand},
    {.verb = "remove",
     .noun = "machinefromgroup",
     .options = kMembershipOptions,
     .help = {.lines = {"The given machine is removed from given build group."}},
     .run = removeMachineFromGroupCommand},
    {.verb = "test",
     .noun = "buildgroup",
     .options = {kOption.id, kListMachines.unlisted(), kMachineId.unlisted(), kOption.folder.unlisted(), kOption.name},
     .help = {.lines = testHelpLines(kBuildGroup)},
     .run = testBuildGroupCommand},
    {.verb = "update",
     .noun = "buildgroup",
     .options = {kOption.id, kOption.user, kOption.group, kOption.permission, kOption.folder},
     .help = {.lines = {"Update the information for a specified build group. "}},
     .run = std::bind_front(updateGroup, kBuildGroup)},
};

}  // namespace
