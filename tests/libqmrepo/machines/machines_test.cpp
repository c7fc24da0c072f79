/*
 * Tests machines and the records around them: interfaces, racks, build groups, devices and system
 * events. Records are mostly checked against their invariants and then pushed, and a test either
 * loads them again or reads the rows with SQL. The failure helpers return the text of the
 * exception, so the exact messages are part of what is tested. Several listings append to the
 * vector they are given, and tests use this to compare two listings at once.
 */
#include "libqmrepo/machines/machines.h"

#include <gmock/gmock.h>

#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/machines/build_groups.h"
#include "libqmrepo/machines/devices.h"
#include "libqmrepo/machines/system_events.h"
#include "libqmrepo/machines/vracks.h"
#include "support/each.h"
#include "support/records.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct Machines : RepositoryTest {
  // The machine and its interface refer to each other, so three pushes are needed. The interface
  // is stored first without a machine, then the machine with the interface's id, and then the
  // interface again with the machine's id. Each machine gets the same IP address but a MAC address
  // made from its name.
  QMMachineInfo addMachine(const std::string& name, int rack = 1) {
    QMInterface pxe = checkedAndPushed(QMInterface(repo, -1, "mac-" + name, "10.0.0.1", "pxe"));
    QMMachineInfo machine = checkedAndPushed(QMMachineInfo(repo, rack, name, pxe.getID(), active));
    checkedAndPushed(pxe.setMachineID(machine.getID()));
    return machine;
  }

  QMBuildGroupInfo addGroup(const std::string& name) { return checkedAndPushed(QMBuildGroupInfo(repo, name, active)); }

  QMFolderType active{repo, "Active"};
  QMFolderType deleted{repo, "Deleted"};
};

TEST_F(Machines, EveryFieldComesBackByIDAndByName) {
  QMMachineInfo machine = addMachine("web");
  machine.setArch("x86_64").setCPU("fast").setNumCPUs(4).setJobID(9).setStatus("up").setAsset("A1").setLocation("here");
  machine.setSMID("uuid").setFlags(QMMachineFlagSet().set(QM_MACHINE_FLAG_MODIFIED)).setPlnUrl("url");
  machine.setUserName("ann").setGroupName("ops").setLastModifiedBy("bob").setLastModifiedDate(5000000000);
  checkedAndPushed(machine);
  const auto row = [&] {
    return sql(
        "SELECT name, vrack, pxe_if, bmc_if, arch, cpu, ncpu, current_job, status, user_name, group_name, user_perm,"
        " group_perm, other_perm, asset, location, folder, smid, flags, pln_url, lmb, lmd FROM machines");
  };
  // The test does not set the permissions 6, 0 and 0 or bmc_if, so these values show what a new
  // machine starts with.
  const std::string expected = "web|1|1|1|x86_64|fast|4|9|up|ann|ops|6|0|0|A1|here|1|uuid|1|url|bob|5000000000";
  EXPECT_EQ(row(), expected);

  QMMachineInfo byName(repo, "web");
  EXPECT_EQ(byName.getHWAddr(), "mac-web");
  EXPECT_EQ(byName.getIPAddr(), "10.0.0.1");
  // Pushing a machine that was just loaded must leave the row as it was. A field that the load
  // forgot would be overwritten here.
  byName.pushToDatabase();
  EXPECT_EQ(row(), expected);
  EXPECT_EQ(libqmrepoGetVrackIdGivenMachine(repo, machine.getID()), 1);
  EXPECT_EQ(libqmrepoGetVrackIdGivenMachine(repo, 99), -1);
}

TEST_F(Machines, ALookupSaysWhyItFails) {
  const int web = addMachine("web").getID();
  addMachine("mail");
  // The 13 is the length of the class name, which is how type_info::name() gives a class under GCC
  // and Clang.
  const std::string prefix = "13QMMachineInfo: getFromDatabase: ";
  EXPECT_EQ(loadFailure<QMNoMatchException>(QMMachineInfo(repo, 99)), prefix + "No such ID or name");
  EXPECT_EQ(loadFailure<QMIncompleteException>(QMMachineInfo(repo, 0)), prefix + "need ID or name for machine.");
  // Both keys exist, but the id belongs to web and the name to mail, so neither is preferred.
  EXPECT_EQ(loadFailure<QMAmbiguousException>(QMMachineInfo(repo, web).setName("mail")),
            prefix + "id and name do not match the same entry.");
  EXPECT_EQ(loadFailure<QMIncompleteException>(QMMachineInfo(repo).setName("web").setFolder(deleted)),
            prefix + "lookup by name can only be in the active folder.");
  EXPECT_EQ(loadFailure<QMInvalidKeyException>(QMBuildGroupInfo(repo, "all", deleted)),
            "getFromDatabase: lookup by name can only be in the active folder.");
  // There is no WHERE, so both machines get the name. This goes through SQL because the invariants
  // refuse a second active machine with the same name.
  sql("UPDATE machines SET name = 'web'");
  EXPECT_EQ(loadFailure(QMMachineInfo(repo, "web")), prefix + "ERROR!  Multiple active entries for same name!");
}

TEST_F(Machines, AMachineNeedsItsRackAFreeNameAndItsOwnInterface) {
  const int taken = addMachine("mail").getInterfaceID();
  const QMMachineInfo machine = addMachine("web");
  // Returns a fresh copy each time, so that a value broken for one check does not carry over to
  // the next.
  const auto web = [&] { return machine; };
  EXPECT_EQ(checkFailure<QMIncompleteException>(web().setVRackID(0)), "Invariant failed - vrack ID not set.");
  EXPECT_EQ(checkFailure<QMIncompleteException>(web().setVRackID(7)), "Invariant failed - invalid vrack ID 7.");
  EXPECT_EQ(checkFailure<QMIncompleteException>(web().setName("")), "Invariant failed - machine name is empty.");
  EXPECT_EQ(checkFailure<QMIncompleteException>(web().setInterfaceID(-1)),
            "Invariant failed - PXE interface ID not set.");
  EXPECT_EQ(checkFailure<QMInvalidKeyException>(web().setInterfaceID(99)),
            "Invariant failed - PXE interface ID 99 invalid.");
  // The interface exists but belongs to mail. This is reported as a duplicate address, not as an
  // invalid id.
  EXPECT_EQ(checkFailure<QMInvalidKeyException>(web().setInterfaceID(taken)),
            "Invariant failed - duplicate MAC address.");
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(web().setName("mail")), "Invariant failed - duplicate name.");
  // A name has to be free among active machines only, so one in the deleted folder may share it.
  EXPECT_NO_THROW(web().setName("mail").setFolder(deleted).checkInvariants());
}

TEST_F(Machines, AddressesAreUniqueEverywhereAndInterfaceNamesWithinAMachine) {
  const QMMachineInfo web = addMachine("web");
  addMachine("mail");
  const auto refusal = [&](const char* mac, const char* ip, const char* name) {
    return checkFailure<QMDuplicateKeyException>(QMInterface(repo, web.getID(), mac, ip, name));
  };
  // The address belongs to the other machine and is written in another case, and is refused all
  // the same. The message gives it in lower case and names the machine that asked for it.
  EXPECT_EQ(refusal("MAC-Mail", "", "eth1"), "Invariant failed - duplicate MAC address 'mac-mail' for machine id 1");
  EXPECT_EQ(refusal("new", "", "pxe"), "Invariant failed - duplicate interface name 'pxe' for machine id 1");
  // Both machines were stored with this IP address, so sharing it between machines is accepted.
  // The clash here is with the pxe interface of the same machine.
  EXPECT_EQ(refusal("new", "10.0.0.1", "eth1"),
            "Invariant failed - duplicate interface IP '10.0.0.1' for machine id 1");
  EXPECT_EQ(checkFailure<QMInvalidKeyException>(QMInterface(repo, 99, "new", "", "eth1")),
            "Invariant failed - invalid machine ID 99.");

  checkedAndPushed(QMInterface(repo, web.getID(), "b", "", "eth1"));
  checkedAndPushed(QMInterface(repo, web.getID(), "c", "", "eth2"));
  // The address alone is enough to find the interface that is removed.
  QMInterface(repo, "b").removeFromDatabase();
  std::vector<QMInterface> interfaces;
  web.getInterfaces(interfaces);
  EXPECT_THAT(each(interfaces, &QMInterface::getName), ElementsAre("pxe", "eth2"));
  std::vector<int> owners;
  QMMachines::findHWAddress(repo, "C", owners);
  EXPECT_THAT(owners, ElementsAre(web.getID()));
}

// A listing runs these once for every machine, so a scan in any of them costs the square of the machines.
TEST_F(Machines, TheLookupsOfAListedMachineUseAnIndex) {
  const QMMachineInfo web = addMachine("web");
  addMachine("mail");
  // Addresses stored before they were kept in lower case.
  sql("UPDATE interfaces SET mac_addr = 'MAC-Web' WHERE id = " + std::to_string(web.getInterfaceID()));
  sql("INSERT INTO recipes(id, name, folder) VALUES(1, 'base', 1)");
  const QMJobInfo job = checkedAndPushed(QMJobInfo(repo, web.getID(), 1, active));

  // Each lookup is also checked for its result, since one that found nothing would say little
  // about the index it uses. The statements run in here are collected and examined afterwards.
  const auto statements = statementsOf(repo, [&] {
    // The old spelling comes back unchanged, while the two searches below find it in lower and in
    // upper case.
    EXPECT_EQ(QMInterface(repo, web.getInterfaceID()).getMACAddr(), "MAC-Web");
    EXPECT_EQ(QMInterface(repo, "mac-web").getID(), web.getInterfaceID());
    std::vector<int> owners;
    QMMachines::findHWAddress(repo, "MAC-WEB", owners);
    EXPECT_THAT(owners, ElementsAre(web.getID()));
    EXPECT_TRUE(QMMachineInfo(repo, web.getID()).isUpToDate());
    EXPECT_EQ(QMJobInfo::getNewestJobID(repo, web.getID(), active.getID()), job.getID());
    EXPECT_TRUE(QMJobInfo(repo, job.getID()).isUpToDate());
    std::vector<QMAction> actions;
    getObjectActions(repo, job.getID(), {"job.build"}, {"finish"}, actions, errmsg);
    EXPECT_TRUE(QMVRackInfo(repo, web.getVRackID()).isUpToDate());
  });
  // The result of getObjectActions is not looked at above, so this shows that it reported no
  // error.
  EXPECT_EQ(errmsg, "");
  EXPECT_THAT(scanningStatements(repo, statements), IsEmpty());
}

TEST_F(Machines, RacksListAndCountTheirMachines) {
  const int rack = checkedAndPushed(QMVRackInfo(repo, "lab", active)).getID();
  addMachine("new");
  checkedAndPushed(addMachine("off", rack).setStatus("down"));
  checkedAndPushed(addMachine("gone", rack).setStatus("booting").setFolder(deleted));

  std::vector<QMVRackInfo> racks;
  QMVRackInfo::getVRacks(repo, active.getID(), racks);
  EXPECT_THAT(each(racks, &QMVRackInfo::getName), ElementsAre("Newly Discovered Machines", "lab"));
  std::vector<QMMachineInfo> machines;
  QMMachineInfo::getMachines(repo, rack, active.getID(), machines);
  QMMachineInfo::getMachines(repo, 0, 0, machines);
  // The first listing gives only off, the active machine of the rack. The second has 0 for both
  // filters and appends all three machines, the deleted one included.
  EXPECT_THAT(each(machines, &QMMachineInfo::getName), ElementsAre("off", "new", "off", "gone"));

  const auto counts = [&](int vrack) {
    // The counts start at 99, so one that is never written cannot pass for a zero.
    std::vector<int> found(3, 99);
    EXPECT_EQ(getVRackMachineCounts(repo, vrack, &found[0], &found[1], &found[2], errmsg), 0);
    return found;
  };
  // Here -1 stands for all racks, and the deleted machine is counted too. Unlike in getMachines, 0
  // is no wildcard and counts nothing.
  EXPECT_THAT(counts(-1), ElementsAre(3, 1, 1));
  EXPECT_THAT(counts(1), ElementsAre(1, 0, 0));
  EXPECT_THAT(counts(0), ElementsAre(0, 0, 0));
  // Each count may be left out by passing a null pointer.
  EXPECT_EQ(getVRackMachineCounts(repo, rack, nullptr, nullptr, nullptr, errmsg), 0);
}

TEST_F(Machines, TheFirstRackKeepsItsName) {
  EXPECT_EQ(checkFailure<QMInvalidKeyException>(QMVRackInfo(repo, 1).setName("other")),
            "checkInvariants: Newly Discovered Machines cannot be renamed.");
  // No other rack may take the name either, which the ordinary check for duplicates ensures.
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(QMVRackInfo(repo, QMVRackInfo::NewlyDiscoveredVRack, active)),
            "Invariant failed - duplicate name.");
  EXPECT_NO_THROW(QMVRackInfo(repo, 1).setUserName("ann").checkInvariants());
}

TEST_F(Machines, OnlyActiveMachinesAreMembersAndEachOnce) {
  QMMachineInfo web = addMachine("web");
  const int mail = addMachine("mail").getID();
  QMBuildGroupInfo group = addGroup("all");
  group.addMachine(mail);
  group.addMachine(web.getID());
  std::vector<QMMachineInfo> members;
  group.getMachines(members);
  EXPECT_THAT(each(members, &QMMachineInfo::getName), ElementsAre("mail", "web"));

  EXPECT_EQ(thrownBy<QMDuplicateKeyException>([&] { group.addMachine(mail); }),
            "Machine already exists in a build group.");
  // The machine is still in the group, so it may not leave the active folder. The object keeps the
  // deleted folder from this call, which is what gets pushed below once the membership is gone.
  EXPECT_EQ(checkFailure<QMInvariantException>(web.setFolder(deleted)),
            "checkInvariants: Build group membership exists for non-active machine.");
  group.removeMachine(web.getID());
  checkedAndPushed(web);
  // Removing a machine that is not a member throws and is not passed over in silence.
  EXPECT_EQ(thrownBy<QMNoMatchException>([&] { group.removeMachine(web.getID()); }),
            "Machine is not included in the build group.");
  EXPECT_EQ(thrownBy<QMInvariantException>([&] { group.addMachine(web.getID()); }),
            "Invariant failed: cannot find machine in active folder.");
}

TEST_F(Machines, RemovingAGroupOrAMachineTakesItsMembershipsAlong) {
  QMMachineInfo web = addMachine("web");
  // A machine may be in several groups at once. Only joining the same group twice is refused.
  for (const char* name : {"doomed", "kept", "retired"}) addGroup(name).addMachine(web.getID());
  QMBuildGroupInfo(repo, "doomed").removeFromDatabase();
  // Moving a group to the deleted folder keeps its memberships, unlike removing it.
  checkedAndPushed(QMBuildGroupInfo(repo, "retired").setFolder(deleted));
  std::vector<QMBuildGroupInfo> groups;
  web.getBuildGroups(groups, -1);
  web.getBuildGroups(groups, active.getID());
  // With -1 the groups of all folders are listed, which gives kept and retired. The active folder
  // then adds kept once more.
  EXPECT_THAT(each(groups, &QMBuildGroupInfo::getName), ElementsAre("kept", "retired", "kept"));

  // The group that was listed first, kept, must have no members after this.
  web.removeFromDatabase();
  std::vector<QMMachineInfo> members;
  groups.front().getMachines(members);
  EXPECT_THAT(members, IsEmpty());
}

TEST_F(Machines, EveryPushAddsADeviceAndListsNameThem) {
  EXPECT_EQ(checkFailure<QMIncompleteException>(QMDeviceInfo(repo, 42)), "Invariant failed - invalid machine ID 42.");
  const int web = addMachine("web").getID();
  sql("INSERT INTO pciids(vendor, device, vname, dname) VALUES(1, 2, 'Acme', 'NIC')");
  QMDeviceInfo device(repo, web);
  device.setVendorID(1).setDeviceID(2).setBusNumber(3).setSlotNumber(4).setFunctionNumber(5).setClassID(6);
  // The same object is pushed twice and gives two rows, the first with device 2 and the second
  // with device 7. A push of a device does not update an earlier row.
  checkedAndPushed(checkedAndPushed(device).setDeviceID(7));
  EXPECT_EQ(sql("SELECT vendor, device, bus, slot, function, class FROM devices"), "1|2|3|4|5|6\n1|7|3|4|5|6");

  std::vector<QMDeviceInfo> devices;
  QMDeviceInfo::getDevices(repo, web, devices);
  // The table pciids knows vendor 1 only together with device 2, so for device 7 the vendor's name
  // is empty as well.
  EXPECT_THAT(each(devices, &QMDeviceInfo::getVendorName), ElementsAre("Acme", ""));
  EXPECT_THAT(each(devices, &QMDeviceInfo::getDeviceName), ElementsAre("NIC", ""));
}

TEST_F(Machines, SystemEventsComeNewestFirst) {
  // The rows are inserted out of order, so the listing has to sort by date to pass.
  sql("INSERT INTO SystemEvents(ReceivedAt, FromHost, Message)"
      " VALUES('2020-01-02', 'a', 'second'), ('2020-01-03', 'b', 'third'), ('2020-01-01', 'a', 'first')");
  std::vector<QMSystemEvent> events;
  EXPECT_EQ(getSystemEvents(repo, "", 0, events, errmsg), 0);
  // The limit of 1 applies after sorting: host a has two events, and the newer one is appended to
  // the three from the first call.
  EXPECT_EQ(getSystemEvents(repo, "a", 1, events, errmsg), 0);
  EXPECT_THAT(each(events, &QMSystemEvent::message), ElementsAre("third", "second", "first", "second"));
}

}  // namespace
