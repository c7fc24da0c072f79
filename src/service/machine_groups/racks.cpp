// Virtual racks. The built-in owner may read them all: that is how qmhinvd finds the one for new machines.
#include "service/machine_groups/groups.h"

namespace {

constexpr GroupKind kRacks{.title = kRack,
                           .noun = kRack,
                           .label = kRack,
                           .create = QMPrivilege::VRackCreate,
                           .manage = QMPrivilege::VRackAttr,
                           .access = QMPrivilege::VRackData};

void listFolderVRacks(Request& request, const char* hmac, int folderID, ArrayOfLong& ids) {
  checkId(folderID, "folder");
  authorizeUnlessBuiltIn(request, hmac, QMPrivilege::VRackData);
  const auto racks =
      request.listThrowing<QMVRackInfo>(": Failed to get existing VRacks.", QMVRackInfo::getVRacks, folderID);
  request.fill(ids, request.isBuiltInOwner() ? racks : request.readable(racks), toSoapID);
}

}  // namespace

int qmt__newVRack(soap* context, const char* hmac, const char* name, qmt__newVRackResponse& response) {
  return serve(context, __func__,
               [&](Request& request) { response.id = createGroup<QMVRackInfo>(request, kRacks, hmac, name); });
}

int qmt__setVRackInfo(soap* context, const char* hmac, int rackID, const char* name, const char* user,
                      const char* group, int userPermissions, int groupPermissions, int othersPermissions, int folderID,
                      qmt__setVRackInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(rackID, kRack)
        .id(folderID, "folder")
        .present(name, "VRack name")
        .present(user, "VRack user (owner)")
        .present(group, "VRack group (of owner)")
        .check();
    request.identify(hmac);
    updateGroup(request, kRacks, loadRack(request, rackID),
                {name, {user, group, userPermissions, groupPermissions, othersPermissions}, folderID});
    response.id = rackID;
  });
}

int qmt__getVRackInfo(soap* context, const char* hmac, int rackID, qmt__getVRackInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(rackID, kRack);
    authorizeUnlessBuiltIn(request, hmac, QMPrivilege::VRackData);
    const QMVRackInfo rack = loadRack(request, rackID);
    if (!request.isBuiltInOwner()) request.requireAccess(rack, Access::Read, kRack);
    toSoapGroup(request, rack, response.info);
  });
}

int qmt__getMachineCounts(soap* context, const char* hmac, int rackID, qmt__getMachineCountsResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(rackID, kRack);
    request.authorize(hmac, {QMPrivilege::MachineData});
    loadRack(request, rackID, Access::Read);
    t__MachineCounts& counts = response.info;
    request.call(text::cat(": Failed to get count of machines for VRack (id = ", rackID, ")."), getVRackMachineCounts,
                 rackID, &counts.all, &counts.down, &counts.booting);
  });
}

int qmt__getVRacksFromFolder(soap* context, const char* hmac, int folderID, ArrayOfLong& ids) {
  return serve(context, __func__, [&](Request& request) { listFolderVRacks(request, hmac, folderID, ids); });
}

int qmt__getAvailableVRacks(soap* context, const char* hmac, ArrayOfLong& ids) {
  return serve(context, __func__,
               [&](Request& request) { listFolderVRacks(request, hmac, request.activeFolder().getID(), ids); });
}
