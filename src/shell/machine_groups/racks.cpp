// The commands on virtual racks.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/machine_groups/groups.h"

namespace {

/// Deleted machines do not count. A rack whose machines cannot be listed is not taken for empty.
void requireEmpty(ShellSession& session, const VRackRecord& rack) {
  const std::string notEmpty = text::cat("Failed to move virtual rack '", rack.name,
                                         "', because it is not empty.\n"
                                         "Please relocate its machines to a different virtual rack and retry.");
  const auto listMachines = [&] {
    return session.call(text::cat("Unable to get machines for vrack ", rack.id), &Vux::getAvailableMachines, rack.id);
  };
  if (!items(orFail(listMachines, notEmpty)).empty()) fail(notEmpty);
}

constexpr GroupKind kRack = {
    .word = "vrack",
    .name = "vrack",
    .fullName = "virtual rack",
    .capitalName = "Virtual rack",
    .idTitle = "vrackid",
    .fetch = [](ShellSession& session, const auto& folders) { return getVRacksFromFolders(session, folders); },
    .create = createThrough<&Vux::newVRack>,
    .store = storeThrough<&Vux::setVRackInfo>,
    .requireMovable = requireEmpty,
};

int printVRacksCommand(ShellSession& session, const GroupOptionData& options) {
  const FolderRecord folder = listedFolder(session, options);
  printGroups(kRack, getVRacksFromFolders(session, {folder}, Purpose::Listing), folder.id, options);
  return 0;
}

int testVRackCommand(ShellSession& session, const GroupOptionData& options) {
  requireGroupToTest(kRack, options);
  const bool valid = testedGroupId(getVRacksFromFolders(session, getFolderTypes(session)), options) != 0;
  printLine("The vrack with ", options.name.empty() ? text::cat("id= ", options.id) : "name = " + options.name,
            valid ? " is valid " : " is not valid ");
  return valid ? 0 : 1;
}

const GroupOptions kOption(kRack, "v", "VRack");

const CommandGroup<GroupOptionData> kCommands = {
    {.verb = "add", .noun = "vrack", .options = {kOption.name.required()}, .run = std::bind_front(addGroup, kRack)},
    {.verb = "delete",
     .noun = "vrack",
     .options = {kOption.id, kOption.name},
     .run = std::bind_front(deleteGroup, kRack, /*lead=*/" ")},
    {.verb = "move",
     .noun = "vrack",
     .options = {kOption.idToMove, kOption.folder.required(), kOption.name},
     .help = {.lines = {"Move a virtual rack into a specified folder. "}},
     .run = std::bind_front(moveGroup, kRack)},
    {.verb = "print",
     .noun = "vracks",
     .options = {kOption.id, kOption.folder, kOption.name},
     .help = {.lines = {"If no options are given all vracks are printed."}},
     .run = printVRacksCommand},
    {.verb = "test",
     .noun = "vrack",
     .options = {kOption.id, kOption.folder.unlisted(), kOption.name},
     .help = {.lines = testHelpLines(kRack)},
     .run = testVRackCommand},
    {.verb = "update",
     .noun = "vrack",
     .options = {kOption.id, kOption.folder, kOption.name, kOption.user, kOption.group, kOption.permission},
     .help = {.lines = {"Update the information for a specified virtual rack. "}},
     .run = std::bind_front(updateGroup, kRack)},
};

}  // namespace
