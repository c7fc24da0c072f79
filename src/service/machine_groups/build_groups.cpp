// Build groups and their members.
#include "service/machine_groups/groups.h"

namespace {

constexpr GroupKind kBuildGroups{.title = "Build group",
                                 .noun = "build group",
                                 .label = kBuildGroup,
                                 .create = QMPrivilege::BuildGroupCreate,
                                 .manage = QMPrivilege::BuildGroupAttr,
                                 .access = QMPrivilege::BuildGroupData};

QMBuildGroupInfo groupToChange(const Request& request, int id) {
  return request.load<QMBuildGroupInfo>(id, kBuildGroup, kBuildGroupMissing,
                                        text::cat(": Failed to get BuildGroup data for build group (id = ", id, ")."));
}

/// The group, once it is clear that the caller may change whether the machine is in it.
QMBuildGroupInfo groupForMembership(Request& request, const char* hmac, int machineID, int groupID) {
  Arguments().id(machineID, kMachine).check("");
  Arguments().id(groupID, "buildgroup").check("");
  request.authorize(hmac, {QMPrivilege::MachineData, QMPrivilege::BuildGroupData});
  QMBuildGroupInfo group = groupToChange(request, groupID);
  request.requireAccess(group, Access::Write, kBuildGroup);
  const auto machine =
      request.load<QMMachineInfo>(machineID, kMachine, kMachineMissing,
                                  text::cat(": Failed to get machine data for build group (id = ", groupID, ")."));
  request.requireAccess(machine, Access::Read, kMachine);
  return group;
}

std::string membershipPhrase(int machineID, std::string_view state, int groupID) {
  return text::cat(": Machine (id = ", machineID, ") ", state, " in the build group (id = ", groupID, ").");
}

/// Leaves out those that the caller may not read.
void toSoapBuildGroupInfoArray(const Request& request, const std::vector<QMBuildGroupInfo>& groups,
                               qmt__ArrayOfBuildGroupInfoResponse& response) {
  request.fill(response.buildgroups, request.readable(groups), toSoapGroup);
}

}  // namespace

int qmt__newBuildGroup(soap* context, const char* hmac, const char* name, qmt__newBuildGroupResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    response.id = createGroup<QMBuildGroupInfo>(request, kBuildGroups, hmac, name);
  });
}

int qmt__setBuildGroupInfo(soap* context, const char* hmac, int groupID, const char* name, const char* user,
                           const char* group, int userPermissions, int groupPermissions, int othersPermissions,
                           int folderID, qmt__setBuildGroupInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(groupID, kBuildGroup)
        .id(folderID, "folder")
        .expect(!isEmpty(name), "Invalid (NULL) BuildGroup name. ")
        .expect(!isEmpty(user), "Invalid (NULL) BuildGroup user (owner). ")
        .expect(!isEmpty(group), "Invalid (NULL) BuildGroup group (of owner). ")
        .check();
    request.identify(hmac);
    updateGroup(request, kBuildGroups, groupToChange(request, groupID),
                {name, {user, group, userPermissions, groupPermissions, othersPermissions}, folderID});
    response.id = groupID;
  });
}

int qmt__getBuildGroupInfo(soap* context, const char* hmac, int groupID, qmt__getBuildGroupInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(groupID, "Buildgroup");
    authorizeUnlessBuiltIn(request, hmac, QMPrivilege::BuildGroupData);
    const auto group = request.load<QMBuildGroupInfo>(
        groupID, kBuildGroup, kBuildGroupMissing,
        text::cat(": Failed to get Buildgroup data for Build group (id = ", groupID, ")."));
    if (!request.isBuiltInOwner()) request.requireAccess(group, Access::Read, "Buildgroup");
    toSoapGroup(request, group, response.info);
  });
}

int qmt__getBuildGroupsFromFolder(soap* context, const char* hmac, int folderID,
                                  qmt__ArrayOfBuildGroupInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(folderID, "folder");
    request.authorize(hmac, {QMPrivilege::BuildGroupData});
    const auto groups = request.listThrowing<QMBuildGroupInfo>(
        ": Failed to get existing build groups.", QMBuildGroupInfo::getBuildGroups, request.folder(folderID).getID());
    toSoapBuildGroupInfoArray(request, groups, response);
  });
}

int qmt__getBuildGroupInfoForMachine(soap* context, const char* hmac, int machineID,
                                     qmt__ArrayOfBuildGroupInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(machineID, kMachine);
    request.authorize(hmac, {QMPrivilege::BuildGroupData, QMPrivilege::MachineData});
    const QMMachineInfo machine = loadMachine(request, machineID, ": Unable to get machine.");
    request.requireAccess(machine, Access::Read, kMachine);
    std::vector<QMBuildGroupInfo> groups;
    request.attempt(text::cat(": Failed to get build groups for machine (id = ", machineID, ")."),
                    [&] { machine.getBuildGroups(groups, -1); });
    toSoapBuildGroupInfoArray(request, groups, response);
  });
}

int qmt__addMachineToBuildGroup(soap* context, const char* hmac, int machineID, int groupID,
                                qmt__addMachineToBuildGroupResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    QMBuildGroupInfo group = groupForMembership(request, hmac, machineID, groupID);
    try {
      response.id = group.addMachine(machineID);
    } catch (const QMNoMatchException& error) {
      throw clientFault(": Unable to add machine to buildgroup.", error.message());
    } catch (const QMDuplicateKeyException& error) {
      throw clientFault(membershipPhrase(machineID, "already present", groupID), error.message());
    } catch (const QMRepoException& error) {
      throw clientFault(": Failed to add machine to build group.", error.message());
    }
  });
}

int qmt__removeMachineFromBuildGroup(soap* context, const char* hmac, int machineID, int groupID,
                                     qmt__removeMachineFromBuildGroupResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    QMBuildGroupInfo group = groupForMembership(request, hmac, machineID, groupID);
    try {
      group.removeMachine(machineID);
    } catch (const QMNoMatchException& error) {
      throw clientFault(membershipPhrase(machineID, "is not included", groupID), error.message());
    } catch (const QMRepoException& error) {
      throw clientFault(": Failed to remove machine from build group.", error.message());
    }
    response.id = machineID;
  });
}
