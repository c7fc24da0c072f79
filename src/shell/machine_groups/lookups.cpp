#include "shell/machine_groups/lookups.h"

#include "shell/frame/records.h"

namespace {

GroupRecord toGroupRecord(const auto& info) {
  return {.id = info.id,
          .name = textOf(info.name),
          .user = textOf(info.user),
          .group = textOf(info.group),
          .permission = {info.perm.user, info.perm.group, info.perm.other},
          .folder = info.folder};
}

VRackRecord getVRack(ShellSession& session, int id) {
  return toGroupRecord(session.call(text::cat("Unable to find info for vrack ", id), &Vux::getVRackInfo, id).info);
}

}  // namespace

std::vector<VRackRecord> getVRacksFromFolders(ShellSession& session, const std::vector<FolderRecord>& folders,
                                              Purpose purpose) {
  std::vector<VRackRecord> racks;
  for (const FolderRecord& folder : folders) {
    for (const int id : items(session.call("Unable to find any vracks", &Vux::getVRacksFromFolder, folder.id))) {
      session.attempt([&] { racks.push_back(getVRack(session, id)); }, purpose);
    }
  }
  return racks;
}

std::vector<BuildGroupRecord> getBuildGroupsFromFolders(ShellSession& session, const std::vector<FolderRecord>& folders,
                                                        int machineId) {
  std::vector<BuildGroupRecord> groups;
  const auto fetch = [&](auto operation, int id) {
    for (const auto& info : items(session.call("Unable to find any build group", operation, id).buildgroups)) {
      groups.push_back(toGroupRecord(info));
    }
  };
  if (machineId != 0) {
    fetch(&Vux::getBuildGroupInfoForMachine, machineId);
  } else {
    for (const FolderRecord& folder : folders) fetch(&Vux::getBuildGroupsFromFolder, folder.id);
  }
  return groups;
}
