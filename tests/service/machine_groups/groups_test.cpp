/*
 * Checks how the service answers when racks and build groups are created, renamed, opened to
 * others, deleted and listed. The fixtures wrap service calls in helpers that return the answer as
 * a string, which a test compares with kOk, kForbidden or the text of a fault. The steps of a test
 * build on each other: names, permissions and folders set by one decide what the next may do, so
 * their order matters.
 */
#include <gmock/gmock.h>

#include "support/machine_service.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Takes rack and build group records alike, since both have these fields. "a qmadmin:qmadmin 664
// 1" reads as name a, user and group qmadmin, digits 6, 6 and 4, folder 1.
std::string describe(const auto& info) {
  return text::cat(info.name, ' ', info.user, ':', info.group, ' ', info.perm.user, info.perm.group, info.perm.other,
                   ' ', info.folder);
}

class Racks : public MachineServiceTest {
 protected:
  std::string create(const char* identity, const char* name) { return answer(service.newVRack(identity, name, rack)); }

  // User, group and the first two digits are fixed, so a rack created as 664 also changes its
  // group digit here: others = 6 stores 606.
  std::string update(const char* identity, int id, const char* name, int others, int folderID) {
    qmt__setVRackInfoResponse updated{};
    return answer(service.setVRackInfo(identity, id, name, "qmadmin", "qmadmin", 6, 0, others, folderID, updated));
  }

  std::vector<int> available(const char* identity) {
    ArrayOfLong ids{};
    EXPECT_EQ(answer(service.getAvailableVRacks(identity, ids)), kOk);
    return itemsOf(ids, std::identity());
  }

  qmt__newVRackResponse rack{};
  qmt__getVRackInfoResponse read{};
};

TEST_F(Racks, NamesAreUniqueWhileActiveAndTheFirstKeepsItsOwn) {
  EXPECT_EQ(create(kOwner, "a"), kForbidden);
  EXPECT_EQ(create(kAdmin, ""), "Client: Bad request parameter. | Invalid (NULL or empty) VRack name.");
  ASSERT_EQ(create(kAdmin, "a"), kOk);
  // Copied because the later calls of create write their replies into the same field.
  const int first = rack.id;
  ASSERT_EQ(answer(service.getVRackInfo(kAdmin, first, read)), kOk);
  EXPECT_EQ(describe(read.info), "a qmadmin:qmadmin 664 1");
  EXPECT_EQ(create(kAdmin, "a"),
            "Client: Unable to create new VRack 'a'. | Active VRack with the same name already exists.");

  // Deleting the rack frees its name for a second one. The first then cannot return to the active
  // folder, although its own name has not changed, and the list below shows it still among the
  // deleted.
  ASSERT_EQ(update(kAdmin, first, "a", 0, kDeleted), kOk);
  EXPECT_EQ(create(kAdmin, "a"), kOk);
  EXPECT_THAT(update(kAdmin, first, "a", 0, kActive),
              StartsWith(text::cat("Client: Unable to rename VRack (id = ", first, ") to 'a'.")));
  ArrayOfLong ids{};
  ASSERT_EQ(answer(service.getVRacksFromFolder(kAdmin, kDeleted, ids)), kOk);
  EXPECT_THAT(itemsOf(ids, std::identity()), ElementsAre(first));
  EXPECT_THAT(update(kAdmin, kDiscovered, "b", 6, kActive),
              StartsWith("Server: Failed to update VRack data for VRack (id = 1)."));
}

TEST_F(Racks, PrivilegesAndPermissionsDecideButTheBuiltInOwnerReadsAll) {
  const char* data = addUser("data", {QMPrivilege::VRackData});
  const char* attr = addUser("attr", {QMPrivilege::VRackAttr});
  ASSERT_EQ(create(kAdmin, "a"), kOk);
  // Others may now write, so up to the change to 0 below it is the privileges alone that decide.
  ASSERT_EQ(update(kAdmin, rack.id, "a", 6, kActive), kOk);

  // These values equal the stored ones, so a user without privileges gets kOk. A new name takes
  // VRackData, and a new digit takes VRackAttr.
  EXPECT_EQ(update(addUser("none"), rack.id, "a", 6, kActive), kOk);
  EXPECT_THAT(daemonLog(), HasSubstr(": No privileges required for update of VRack 'a'.  Assuming"));
  EXPECT_EQ(update(attr, rack.id, "b", 6, kActive), kForbidden);
  EXPECT_EQ(update(data, rack.id, "b", 6, kActive), kOk);
  EXPECT_EQ(update(data, rack.id, "b", 0, kActive), kForbidden);
  EXPECT_EQ(update(attr, rack.id, "b", 0, kActive), kOk);
  // The digit is 0 by now, so the privilege that carried the previous change no longer helps a
  // user who does not own the rack.
  EXPECT_EQ(update(attr, rack.id, "b", 6, kActive), kForbidden);

  EXPECT_THAT(available(data), ElementsAre(kDiscovered));
  EXPECT_THAT(available(kOwner), ElementsAre(kDiscovered, rack.id));
  EXPECT_EQ(answer(service.getVRackInfo(data, rack.id, read)), kForbidden);
  ASSERT_EQ(answer(service.getVRackInfo(kOwner, rack.id, read)), kOk);
  EXPECT_EQ(describe(read.info), "b qmadmin:qmadmin 600 1");
}

TEST_F(Racks, MachinesAreCountedByStatus) {
  for (const std::string digit : {"1", "2", "3", "4"}) newMachine(digit.c_str(), ("2:0:0:0:0:" + digit).c_str());
  // Of the four machines '1' is booting, '2' is 'Down' and the other two are 'down'. The expected
  // "421" is 4 in all, 2 down and 1 booting, so the capitalised status is not counted as down.
  sql("UPDATE machines SET status = CASE name WHEN '1' THEN 'booting' WHEN '2' THEN 'Down' ELSE 'down' END");
  qmt__getMachineCountsResponse counts{};
  ASSERT_EQ(answer(service.getMachineCounts(kAdmin, kDiscovered, counts)), kOk);
  EXPECT_EQ(text::cat(counts.info.all, counts.info.down, counts.info.booting), "421");
}

class BuildGroups : public MachineServiceTest {
 protected:
  // Runs after the members below are initialised, so web, ann and the reply that it fills already
  // exist.
  BuildGroups() { EXPECT_EQ(answer(service.newBuildGroup(kAdmin, "farm", farm)), kOk); }

  std::string add(const char* identity, int machineID) {
    qmt__addMachineToBuildGroupResponse added{};
    return answer(service.addMachineToBuildGroup(identity, machineID, farm.id, added));
  }

  std::string remove(const char* identity) {
    qmt__removeMachineFromBuildGroupResponse removed{};
    return answer(service.removeMachineFromBuildGroup(identity, web, farm.id, removed));
  }

  // The argument is the service call itself. It has run by the time the body starts, so it must
  // have written its reply into listed.
  std::vector<std::string> listedBy(int code) {
    EXPECT_EQ(answer(code), kOk);
    return itemsOf(listed.buildgroups, describe<t__BuildGroupInfo>);
  }

  const int web = newMachine("web", "2:0:0:0:0:1");
  const char* ann = addUser("ann", {QMPrivilege::MachineData, QMPrivilege::BuildGroupData});
  qmt__newBuildGroupResponse farm{};
  qmt__ArrayOfBuildGroupInfoResponse listed{};
};

TEST_F(BuildGroups, TheyAreCreatedChangedAndListed) {
  qmt__newBuildGroupResponse lab{};
  EXPECT_EQ(answer(service.newBuildGroup(ann, "lab", lab)), kForbidden);
  EXPECT_EQ(answer(service.newBuildGroup(kAdmin, "farm", lab)),
            "Client: Unable to create new Build group 'farm'. | Active Build group with the same name already exists.");
  ASSERT_EQ(answer(service.newBuildGroup(kAdmin, "lab", lab)), kOk);

  const auto update = [&](const char* identity, const char* name, const char* user, int digit) {
    qmt__setBuildGroupInfoResponse updated{};
    return answer(service.setBuildGroupInfo(identity, lab.id, name, user, "staff", digit, 0, 0, kActive, updated));
  };
  EXPECT_EQ(update(kAdmin, "", "ann", 6), "Client: Bad request parameter. | Invalid (NULL) BuildGroup name. ");
  // Hands the group to ann with digit 6, so the calls that follow are made by its owner.
  ASSERT_EQ(update(kAdmin, "lab", "ann", 6), kOk);
  EXPECT_EQ(update(ann, "farm", "ann", 6),
            text::cat("Client: Unable to rename build group (id = ", lab.id,
                      ") to 'farm'. | Active build group with the same name already exists."));
  EXPECT_EQ(update(ann, "den", "ann", 6), kOk);
  // Owning the group is not enough: ann's privileges cover the new name but not a new permission
  // digit.
  EXPECT_EQ(update(ann, "den", "ann", 7), kForbidden);
  EXPECT_THAT(listedBy(service.getBuildGroupsFromFolder(ann, kActive, listed)),
              ElementsAre("farm qmadmin:qmadmin 664 1", "den ann:staff 600 1"));

  // With 000 and another owner the group drops out of ann's list without a fault, while asking for
  // it by id is forbidden. kOwner still reads it.
  ASSERT_EQ(update(kAdmin, "den", "bob", 0), kOk);
  EXPECT_THAT(listedBy(service.getBuildGroupsFromFolder(ann, kActive, listed)), ElementsAre(StartsWith("farm")));
  qmt__getBuildGroupInfoResponse read{};
  EXPECT_EQ(answer(service.getBuildGroupInfo(ann, lab.id, read)), kForbidden);
  ASSERT_EQ(answer(service.getBuildGroupInfo(kOwner, lab.id, read)), kOk);
  EXPECT_EQ(describe(read.info), "den bob:staff 000 1");
}

TEST_F(BuildGroups, AnActiveMachineJoinsOnceAndLeavesOnce) {
  EXPECT_EQ(add("nobody", 0), "Client | Invalid machine ID (0). ");
  EXPECT_EQ(add(ann, web), kForbidden);
  // Joining takes the digits of both sides: with the group at 6, a machine at 0 is still refused,
  // and 4 is enough for it.
  allowOthers("build_groups", farm.id, 6);
  allowOthers("machines", web, 0);
  EXPECT_EQ(add(ann, web), kForbidden);
  allowOthers("machines", web, 4);

  EXPECT_EQ(add(ann, web), kOk);
  EXPECT_THAT(add(ann, web), HasSubstr(") already present in the build group (id = "));
  EXPECT_THAT(listedBy(service.getBuildGroupInfoForMachine(ann, web, listed)), ElementsAre(StartsWith("farm")));
  EXPECT_EQ(remove(ann), kOk);
  EXPECT_THAT(remove(ann), HasSubstr(") is not included in the build group (id = "));
  EXPECT_THAT(listedBy(service.getBuildGroupInfoForMachine(ann, web, listed)), IsEmpty());

  // The group and the permissions stay as they were, so the machine's folder alone causes this
  // fault.
  sql("UPDATE machines SET folder = 3");
  EXPECT_EQ(add(ann, web),
            "Client: Failed to add machine to build group. | Invariant failed: cannot find machine in active folder.");
}

}  // namespace
