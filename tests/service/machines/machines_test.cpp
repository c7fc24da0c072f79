/*
 * Exercises registration, update, listing, job marks and the making of virtual machines, starting
 * from one registered machine, web. Helpers send the service calls and keep the replies in fixture
 * fields, which the next call of the same kind overwrites. Besides the answers, tests compare
 * dumps of the tables taken before and after a call, which shows whether a refused change left
 * something behind. Plain SQL sets up states directly, and triggers make chosen statements fail.
 */
#include <gmock/gmock.h>

#include "common/paths.h"
#include "libqmrepo/settings/settings.h"
#include "support/machine_service.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

constexpr char kMac[] = "02:00:00:00:00:01";
constexpr char kOtherMac[] = "02:00:00:00:00:02";
// Ends the answer when a statement fails in the database. It is compared letter for letter, so it
// has to match the service's own spelling.
constexpr char kDatabase[] = " | Database error (contact your system adminstrator).";

/// An update of the first machine. As it stands it changes nothing.
struct Update {
  // The defaults repeat what the fixture stored for web, and a test names just the fields it
  // changes. Designated initialisers must follow the order of declaration, so moving a field can
  // break the tests that set two of them.
  const char* name = "web";
  int rack = 1;
  const char* mac = kMac;
  const char* ip = "";
  const char* owner = "qmadmin";
  const char* status = "new";
  int folder = 1;
};

class Machines : public MachineServiceTest {
 protected:
  Machines() {
    // Must come before the registration, which takes its permissions from this setting. Web then
    // has 666, the same digits that update sends; with others, an untouched Update would count as
    // a change of permissions.
    installation.configure("qmrepod.defaultPermissions", "666");
    web = newMachine("web", kMac);
  }

  // The hardware address and the IP address are each sent twice, so the PXE and the BMC side
  // change together.
  std::string update(const char* identity, const Update& to) {
    return answer(service.setMachineInfo(identity, web, to.name, to.rack, "x86_64", "Xeon", 1, to.mac, to.ip, to.mac,
                                         to.ip, to.owner, "qmadmin", 6, 6, 6, "", "", to.status, to.folder, updated));
  }

  // Returns a reference into the shared reply. The next call of info changes what it refers to, so
  // a test has to finish with one machine before it asks for another.
  const t__MachineInfo& info(int id, const char* identity = kAdmin) {
    EXPECT_EQ(answer(service.getMachineInfo(identity, id, read)), kOk);
    return read.info;
  }

  int newRack() {
    // Hides the field of the same name, so the reply to the last machine registration stays
    // untouched.
    qmt__newVRackResponse created{};
    EXPECT_EQ(answer(service.newVRack(kAdmin, "rack", created)), kOk);
    return created.id;
  }

  int joinNewGroup(const char* name) {
    qmt__newBuildGroupResponse group{};
    qmt__addMachineToBuildGroupResponse membership{};
    EXPECT_EQ(answer(service.newBuildGroup(kAdmin, name, group)), kOk);
    EXPECT_EQ(answer(service.addMachineToBuildGroup(kAdmin, web, group.id, membership)), kOk);
    return group.id;
  }

  int addJob(int folderID, int others) {
    // Several jobs may be added in one test. The first call stores the recipe and later ones skip
    // it, where a plain INSERT would fail on the duplicate id.
    sql("INSERT OR IGNORE INTO recipes(id, name) VALUES (900, 'recipe')");
    return std::stoi(sql(text::cat("INSERT INTO jobs(machine, recipe, folder, other_perm, flags) VALUES (", web,
                                   ", 900, ", folderID, ", ", others, ", 2) RETURNING id")));
  }

  // Equal results before and after a call mean that no row of these three tables was added,
  // removed or altered. Other tables, such as settings2 or jobs, are not covered.
  std::string everything() const {
    return sql("SELECT * FROM machines") + sql("SELECT * FROM interfaces") + sql("SELECT * FROM buildgroup_machines");
  }

  // Copies the names into strings, so the result does not depend on the reply that the next list
  // call overwrites.
  auto listedNames() const {
    return itemsOf(listed.machines, [](const t__MachineInfo& machine) { return std::string(machine.name); });
  }

  int web = 0;
  qmt__newMachineResponse created{};
  qmt__setMachineInfoResponse updated{};
  qmt__getMachineInfoResponse read{};
  qmt__ArrayOfMachineInfoResponse listed{};
};

TEST_F(Machines, ANewOneHasItsInterfaceAndTheConfiguredOwner) {
  // The number is read up to the first character that does not fit, and its last three digits
  // count: 7640 gives 640.
  installation.configure("qmrepod.defaultPermissions", "7640 and more");
  // The address is stored in lower case but not padded, so A becomes a and not 0a. A machine
  // without a job shows -1 as its job id.
  const auto& machine = info(newMachine("db", "0:50:56:A:B:c", kOwner));
  EXPECT_EQ(text::cat(machine.name, ' ', machine.arch, ' ', machine.cpu, ' ', machine.ncpus, ' ', machine.status, ' ',
                      machine.pxe.eth, ' ', machine.bmc.eth, ' ', machine.user, ' ', machine.perm.user,
                      machine.perm.group, machine.perm.other, ' ', machine.folder, ' ', machine.jobInfo.jobID),
            "db x86_64 Xeon 1 new 0:50:56:a:b:c 0:50:56:a:b:c qmadmin 640 1 -1");
  EXPECT_EQ(sql("SELECT lmb FROM machines WHERE name = 'db'"), "quillmor");

  // A setting that is no number does not stop the registration. The machine goes to another owner
  // than before, and the log gives the reason.
  installation.configure("qmrepod.defaultPermissions", "rw-r--r--");
  EXPECT_STREQ(info(newMachine("mail", kOtherMac)).user, "quillmor");
  EXPECT_THAT(daemonLog(), HasSubstr(": safe_strtol failed to convert 'rw-r--r--'.\n"));
  EXPECT_THAT(daemonLog(), HasSubstr("permissions.  Machine will be owned by user 'quillmor'.\n"));
}

TEST_F(Machines, ConflictsAreAnsweredInPlaceOfTheId) {
  // A taken address gives -2 and a taken name gives -3, where a new machine would have a positive
  // id.
  EXPECT_EQ(newMachine("db", kMac), -2);
  EXPECT_EQ(newMachine("web", kOtherMac), -3);
  // The interface that this left behind holds up no other, and is used again.
  EXPECT_GT(newMachine("mail", "02:00:00:00:00:03"), 0);
  EXPECT_GT(newMachine("db", kOtherMac), 0);
  // The three rows belong to web, mail and db. The refused "web" left its address without a
  // machine, and db took that row over instead of adding a fourth.
  EXPECT_EQ(sql("SELECT COUNT(*), SUM(machine > 0) FROM interfaces"), "3|3");
}

// Addresses are typed in either case, and booting nodes report them in lower case.
TEST_F(Machines, AnAddressIsTheSameInEitherCase) {
  const int db = newMachine("db", "02:00:00:AB:CD:EF");
  EXPECT_STREQ(info(db).pxe.eth, "02:00:00:ab:cd:ef");
  EXPECT_EQ(newMachine("mail", "02:00:00:ab:CD:ef"), -2);

  // One stored in capitals before is found too, and an update that spells it otherwise changes nothing.
  sql(text::cat("UPDATE interfaces SET mac_addr = '02:00:00:0A:0B:0C' WHERE machine = ", web));
  EXPECT_EQ(newMachine("mail", "02:00:00:0a:0b:0c"), -2);
  const std::string before = everything();
  // The user has no privileges, so kOk shows that the other spelling is not treated as a change.
  // The dump then shows that the stored capitals remain.
  EXPECT_EQ(update(addUser("none"), {.mac = "02:00:00:0a:0b:0C"}), kOk);
  EXPECT_EQ(everything(), before);
  EXPECT_THAT(update(kAdmin, {.mac = "02:00:00:AB:CD:EF"}), StartsWith("Client: Unable to update hardware address"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM machines"), "2");
}

TEST_F(Machines, BadRegistrationsAreRefused) {
  const auto attempt = [&](const char* identity, const char* name, int rack, const char* mac) {
    return answer(service.newMachine(identity, name, rack, "", "", 1, mac, "", "", "", created));
  };
  const std::string malformed = "Client: Bad request parameter. | Invalid (malformed) PXE ethernet address.";
  // Covers too few and too many groups, an empty last group, three digits, a sign, and text after
  // a complete address. Registration and update must refuse each of them alike.
  for (const char* mac : {"", "0:1:2:3:4", "0:1:2:3:4:5:6", "0:1:2:3:4:", "0:1:2:3:4:005", "0:1:2:3:4:-5",
                          "00:50:56:0a:0b:0c/../../x", "00:50:56:0a:0b:0c x"}) {
    EXPECT_EQ(attempt(kAdmin, "db", 1, mac), malformed) << mac;
    EXPECT_EQ(update(kAdmin, {.mac = mac}), malformed) << mac;
  }
  // Parameters are checked before the identity, and the faults found are joined in one answer. The
  // address is well formed, so it adds nothing to the text.
  EXPECT_EQ(attempt("nobody", nullptr, 0, kOtherMac),
            "Client: Bad request parameter. | Invalid VRack ID (0). Invalid (NULL) machine name. ");
  EXPECT_EQ(attempt(addUser("ann", {QMPrivilege::MachineData}), "db", 1, kOtherMac), kForbidden);
  EXPECT_EQ(answer(service.newSimpleMachine(kOwner, "db", 1, "", 1, created)), kForbidden);
  // No rack 99 exists. This comes to light in the database and not in the check of parameters,
  // hence the different fault.
  EXPECT_EQ(answer(service.newSimpleMachine(kAdmin, "db", 99, "", 1, created)),
            text::cat("Server: Failed to create new machine 'db'.", kDatabase));
  EXPECT_EQ(sql("SELECT name FROM machines"), "web");
}

TEST_F(Machines, ASimpleOneGetsADrawnAddressAndTheDrawingEnds) {
  ASSERT_EQ(answer(service.newSimpleMachine(kAdmin, "vm", 1, "Xeon 64-bit", 2, created)), kOk);
  // The first three bytes are fixed, and the pattern keeps the fourth between 00 and 3f.
  EXPECT_THAT(info(created.id).pxe.eth, MatchesRegex("00:50:56:[0-3][0-9a-f](:[0-9a-f]{2}){2}"));
  EXPECT_STREQ(read.info.arch, "x86_64");
  // The name is taken by now. The call still answers kOk and reports the conflict as -3 in the id,
  // so a caller has to look at both.
  ASSERT_EQ(answer(service.newSimpleMachine(kAdmin, "vm", 1, "Pentium", 1, created)), kOk);
  EXPECT_EQ(created.id, -3);

  const std::string before = everything();
  // Refuses each update of a machine, so no drawn address can be stored. The call has to give up
  // with a fault instead of drawing for ever, and the dump shows that its attempts left no
  // interface behind.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON machines BEGIN SELECT RAISE(ABORT, 'taken'); END");
  EXPECT_THAT(answer(service.setVMMachineInfo(kAdmin, web, VMDK, updated)),
              HasSubstr("Unable to generate a hardware address."));
  EXPECT_EQ(everything(), before);
}

TEST_F(Machines, AnUpdateTakesThePrivilegesOfWhatItChanges) {
  const char* nobody = addUser("none");
  const char* data = addUser("data", {QMPrivilege::MachineData});
  const char* attr = addUser("attr", {QMPrivilege::MachineAttr});
  // Moving a machine to another rack takes VRackData on top of MachineAttr, which is why attr is
  // the refused user in the last case.
  const char* mover = addUser("mover", {QMPrivilege::MachineAttr, QMPrivilege::VRackData});
  const int rack = newRack();
  const std::string before = everything();
  EXPECT_EQ(update(nobody, {}), kOk);
  EXPECT_EQ(updated.id, web);
  EXPECT_EQ(everything(), before);

  // Each case changes one thing and names a user whose privileges do not cover it and one whose
  // privileges do. Name and status go with MachineData; owner, addresses and folder go with
  // MachineAttr.
  const struct {
    Update change;
    const char* refused;
    const char* allowed;
  } cases[] = {{{.name = "www"}, attr, data},    {{.status = "down"}, attr, data}, {{.owner = "ann"}, data, attr},
               {{.ip = "10.0.0.1"}, data, attr}, {{.mac = kOtherMac}, data, attr}, {{.folder = kDeleted}, data, attr},
               {{.rack = rack}, attr, mover}};
  for (const auto& [change, refused, allowed] : cases) {
    EXPECT_EQ(update(refused, change), kForbidden);
    EXPECT_EQ(update(allowed, change), kOk);
    const auto& now = info(web);
    EXPECT_EQ(text::cat(now.name, now.status, now.user, now.pxe.ip, now.bmc.eth, now.folder, now.vrack),
              text::cat(change.name, change.status, change.owner, change.ip, change.mac, change.folder, change.rack));
    // Puts web back to the defaults. Otherwise the next case would change two things at once:
    // after the first, sending status "down" would also rename www to web and need privileges for
    // both.
    ASSERT_EQ(update(kAdmin, {}), kOk);
  }

  // The same move passed in the loop. With the rack at 4 it is refused, so the target rack has to
  // be writable as well.
  allowOthers("vracks", rack, 4);
  EXPECT_EQ(update(mover, {.rack = rack}), kForbidden);
  allowOthers("machines", web, 4);
  // The default Update is now a change, because it sends 6 for others where 4 is stored. The
  // privileges of mover would cover it, but the machine itself is no longer writable.
  EXPECT_EQ(update(mover, {}), kForbidden);
  EXPECT_THAT(daemonLog(), HasSubstr(text::cat("'mover' does not have write permissions for machine ", web, '.')));
}

TEST_F(Machines, ARefusedUpdateChangesNothing) {
  const char* ann = addUser("ann", {QMPrivilege::MachineAttr, QMPrivilege::MachineData});
  newMachine("db", kOtherMac);
  joinNewGroup("open");
  const int closed = joinNewGroup("closed");
  // Deleting a machine takes it out of its groups, which needs write permission on them. One group
  // at 4 is therefore enough to block the move, even though the other could be left.
  allowOthers("build_groups", closed, 4);
  const std::string before = everything();
  const char* fresh = "02:00:00:00:00:09";
  const std::string id = text::cat("(id = ", web, ')');

  // Several cases pair a change that could succeed alone with one that cannot, such as a free
  // address with a blocked move. The dump must stay equal, so the good half may not remain either.
  const std::pair<Update, std::string> cases[] = {
      {{.mac = fresh, .folder = kDeleted}, "Server: Failed to update machine data for machine " + id},
      {{.name = "", .mac = fresh, .folder = kDeleted}, "Server: Failed to move machine from active folder " + id},
      {{.name = "db", .ip = "10.0.0.1"}, "Client: Unable to rename machine " + id + " to 'db'."},
      {{.mac = kOtherMac}, "Client: Unable to update hardware address of machine " + id},
      {{.folder = 99}, "Client: Unable to get folder data."}};
  for (const auto& [change, fault] : cases) {
    EXPECT_THAT(update(ann, change), StartsWith(fault));
    EXPECT_EQ(everything(), before) << fault;
  }

  allowOthers("build_groups", closed, 6);
  // With both groups writable the move succeeds, and the memberships go with it.
  EXPECT_EQ(update(ann, {.folder = kDeleted}), kOk);
  EXPECT_EQ(sql("SELECT * FROM buildgroup_machines"), "");
}

TEST_F(Machines, DevicesAndInterfacesAreListedForThoseWhoMayRead) {
  const char* ann = addUser("ann", {QMPrivilege::MachineData});
  allowOthers("machines", web, 4);
  // Closes the way in through the group, so that the digit for others decides what ann may do.
  sql("UPDATE machines SET group_perm = 0");
  qmt__newDeviceResponse device{};
  EXPECT_EQ(answer(service.newDevice(ann, web, "", 1, 2, 3, 4, 5, 6, device)), kForbidden);
  ASSERT_EQ(answer(service.newDevice(kOwner, web, "", 1, 2, 3, 4, 5, 6, device)), kOk);

  qmt__getDevicesResponse devices{};
  ASSERT_EQ(answer(service.getDevices(ann, web, devices)), kOk);
  const auto numbers = [](auto& d) { return text::cat(d.vendorID, d.deviceID, d.bus, d.slot, d.function, d.classID); };
  // The six numbers sent are all different, so two swapped fields would show up in the joined
  // text.
  EXPECT_THAT(itemsOf(devices.deviceList, numbers), ElementsAre("123456"));
  qmt__ArrayOfNetIFResponse interfaces{};
  ASSERT_EQ(answer(service.getNetworkInterfaces(ann, web, interfaces)), kOk);
  EXPECT_THAT(itemsOf(interfaces.netIfs, [](auto& i) { return text::cat(i.eth, ' ', i.macAddr, ' ', i.machineID); }),
              ElementsAre(text::cat("pxe ", kMac, ' ', web)));

  allowOthers("machines", web, 0);
  EXPECT_EQ(answer(service.getDevices(ann, web, devices)), kForbidden);
  ASSERT_EQ(answer(service.getDevices(kOwner, web, devices)), kOk);
  EXPECT_THAT(itemsOf(devices.deviceList, numbers), ElementsAre("123456"));
  EXPECT_EQ(answer(service.getDevices(ann, 99, devices)),
            "Client: Unable to get machine data. | No available machine record exists for machine (id = 99).");
}

TEST_F(Machines, ListsHoldWhatTheCallerMayRead) {
  const char* ann = addUser("ann", {QMPrivilege::MachineData, QMPrivilege::VRackData, QMPrivilege::BuildGroupData});
  const int hidden = newMachine("hidden", kOtherMac);
  allowOthers("machines", hidden, 0);
  const int group = joinNewGroup("group");

  EXPECT_EQ(answer(service.getMachineInfo(ann, hidden, read)), kForbidden);
  ASSERT_EQ(answer(service.getMachineInfo(kOwner, hidden, read)), kOk);
  EXPECT_STREQ(read.info.pxe.eth, kOtherMac);
  ASSERT_EQ(answer(service.getMachineInfoForVRack(kAdmin, kDiscovered, kActive, listed)), kOk);
  EXPECT_THAT(listedNames(), ElementsAre("web", "hidden"));
  // A machine that the caller may not read is left out without a fault, so ann gets a shorter list
  // than kAdmin.
  ASSERT_EQ(answer(service.getMachineInfoForVRack(ann, kDiscovered, kActive, listed)), kOk);
  EXPECT_THAT(listedNames(), ElementsAre("web"));
  ASSERT_EQ(answer(service.getMachineInfoForBuildGroup(ann, group, listed)), kOk);
  EXPECT_THAT(listedNames(), ElementsAre("web"));
  ArrayOfLong ids{};
  ASSERT_EQ(answer(service.getAvailableMachines(ann, kDiscovered, ids)), kOk);
  EXPECT_THAT(itemsOf(ids, std::identity()), ElementsAre(web));
  ASSERT_EQ(answer(service.getNamedMachineFromFolder(ann, "web", kActive, listed)), kOk);
  EXPECT_THAT(listedNames(), ElementsAre("web"));
  ASSERT_EQ(answer(service.getNamedMachineFromFolder(kOwner, "hidden", kActive, listed)), kOk);
  EXPECT_THAT(listedNames(), ElementsAre("hidden"));

  allowOthers("vracks", kDiscovered, 0);
  allowOthers("build_groups", group, 0);
  // When the rack or the group itself cannot be read, the call is refused as a whole instead of
  // giving an empty list.
  EXPECT_EQ(answer(service.getMachineInfoForVRack(ann, kDiscovered, kActive, listed)), kForbidden);
  EXPECT_EQ(answer(service.getMachineInfoForBuildGroup(ann, group, listed)), kForbidden);

  newMachine("Web", "02:00:00:00:00:03");
  // Gives two deleted machines the same name, which registration refuses among active ones. The
  // search returns both but does not match "Web", and in the active folder it finds nothing and
  // still answers kOk.
  sql("UPDATE machines SET folder = 3, name = replace(name, 'hidden', 'web')");
  ASSERT_EQ(answer(service.getNamedMachineFromFolder(kAdmin, "web", kDeleted, listed)), kOk);
  EXPECT_THAT(listedNames(), ElementsAre("web", "web"));
  ASSERT_EQ(answer(service.getNamedMachineFromFolder(kAdmin, "web", kActive, listed)), kOk);
  EXPECT_THAT(listedNames(), IsEmpty());
}

TEST_F(Machines, OnlyTheNewestJobOfTheFolderIsShownAndOnlyToItsReaders) {
  addJob(kActive, 4);
  const int newest = addJob(kActive, 0);
  // Has the highest id but lies in another folder than the machine, so it must not be shown in
  // place of the newest active job.
  addJob(kDeleted, 4);
  const auto image = paths::installed(text::cat("var/qmadmin/vmdks/Machine-", web, "-Job-", newest, "-a.vmdk"));
  writeFile(image, "");
  EXPECT_EQ(info(web).jobInfo.jobID, newest);
  EXPECT_EQ(read.info.jobInfo.vmfilename, image);
  // The older job would be readable for ann, but it is not offered as a substitute: she sees no
  // job at all.
  EXPECT_EQ(info(web, addUser("ann", {QMPrivilege::MachineData})).jobInfo.jobID, -1);
  EXPECT_STREQ(read.info.jobInfo.vmfilename, "");

  sql(text::cat("INSERT INTO actions(type, desc, object) VALUES('job.request', 'start', ", newest, ")"));
  // A job whose recipe is gone is still shown with its status, and the failed lookup appears in
  // the log alone.
  sql("DELETE FROM recipes");
  EXPECT_STREQ(info(web).jobInfo.status, "SUCCESS");
  EXPECT_THAT(daemonLog(), HasSubstr("] : Unable to get recipe data. (reason: "));
}

TEST_F(Machines, AJobAndItsMachineAreMarkedTogether) {
  const int job = addJob(kActive, 6);
  const char* ann = addUser("ann", {QMPrivilege::MachineData, QMPrivilege::JobData});
  const auto marks = [&] {
    const auto& now = info(web);
    // Joins the machine's mark, the job's mark, the cache flag and the text, so "111why" has the
    // three flags set. The second call to mark leaves the text of the first in place.
    return text::cat(now.hasBeenModified, now.jobInfo.hasBeenModified, now.jobInfo.useCache, now.modifyURL);
  };
  t__status status = -1;
  EXPECT_EQ(answer(service.markServerModified(ann, job, "why", status)), kOk);
  EXPECT_EQ(answer(service.markServerModified(ann, job, "", status)), kOk);
  EXPECT_EQ(marks(), "111why");

  // Makes the job's half of the unmarking fail. The later check of the marks shows that the
  // machine's half was not kept either.
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(answer(service.unmarkServerModified(ann, job, status)),
            text::cat("Server: Failed to unmark server modified for job (id = ", job, ").", kDatabase));
  sql("DROP TRIGGER refuse");
  // The job stays writable for ann, but the machine does not, and that is enough to refuse the
  // call.
  allowOthers("machines", web, 4);
  EXPECT_EQ(answer(service.unmarkServerModified(ann, job, status)), kForbidden);
  EXPECT_EQ(marks(), "111why");
  EXPECT_EQ(answer(service.unmarkServerModified(kAdmin, job, status)), kOk);
  // Both marks and the text are cleared, while the cache flag keeps its value.
  EXPECT_EQ(marks(), "001");
}

TEST_F(Machines, AVirtualOneGetsItsInterfaceDevicesAndSetting) {
  qmt__getVMTypeResponse types{};
  ASSERT_EQ(answer(service.getVMTypes(addUser("ann"), types)), kOk);
  EXPECT_THAT(itemsOf(types.vmtypelist, [](auto& kind) { return text::cat(int{kind.type}, kind.typeName); }),
              ElementsAre("0vmdk", "1ec2"));
  // The types end at 1, so 2 is the first invalid one. It is reported ahead of the unknown
  // identity and the machine id 0.
  EXPECT_EQ(answer(service.setVMMachineInfo("", 0, 2, updated)),
            "Client: Bad request parameter. | Invalid VM type (2).");

  // Holds for each type the start of the drawn address, the number of devices with their lowest
  // vendor number, and the name that the setting must carry.
  const struct {
    int machine, type;
    std::string vendor, devices, name;
  } cases[] = {{web, VMDK, "00:50:56:", "9|4096", "vmdk"},
               {newMachine("db", kOtherMac), EC2, "00:16:3e:", "1|65533", "ec2"}};
  for (const auto& [machine, type, vendor, devices, name] : cases) {
    ASSERT_EQ(answer(service.setVMMachineInfo(kAdmin, machine, type, updated)), kOk);
    EXPECT_THAT(info(machine).pxe.eth, StartsWith(vendor));
    EXPECT_EQ(sql(text::cat("SELECT COUNT(*) FROM interfaces WHERE machine = ", machine)), "2");
    EXPECT_EQ(sql(text::cat("SELECT COUNT(*), MIN(vendor) FROM devices WHERE machine = ", machine)), devices);
    std::vector<QMSetting2> settings;
    getSetting2ForKey(repo, std::stoi(sql(text::cat("SELECT id FROM settings2 WHERE scopemachine = ", machine))),
                      settings, errmsg);
    // at() throws if no setting was loaded, which fails the test instead of reading past the end
    // of the vector.
    const QMSetting2& s = settings.at(0);
    EXPECT_EQ(text::cat(s.type, ' ', s.targetname, '=', s.targetcontents, ' ', s.rankname, ' ', s.user_perm,
                        s.group_perm, s.other_perm, ' ', s.folder),
              "Set Variable job.build.type=" + name + " Machine 644 1");
  }
}

TEST_F(Machines, ADeviceThatCannotBeStoredEndsTheMakingOfAVirtualOne) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON devices BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(answer(service.setVMMachineInfo(kAdmin, web, VMDK, updated)),
            text::cat("Server: Failed to create new device for machine 'web'.", kDatabase));
  // Devices are stored before the setting, so a device that fails means that no setting is
  // written.
  EXPECT_EQ(sql("SELECT id FROM settings2 WHERE scopemachine > 0"), "");
}

TEST_F(Machines, TheSettingOfAVirtualOneTakesThePrivilegesForSettings) {
  EXPECT_EQ(answer(service.setVMMachineInfo(addUser("ann", {QMPrivilege::MachineData}), web, EC2, updated)),
            kForbidden);
  const char* bob = addUser("bob", {QMPrivilege::MachineData, QMPrivilege::SettingCreate, QMPrivilege::SettingData});
  EXPECT_THAT(answer(service.setVMMachineInfo(bob, web, EC2, updated)),
              StartsWith("Server: Unable to change permissions of the setting whose row id is "));
  // The setting was created before the change of permissions was refused, and it remains: it
  // belongs to bob and has 0 for others, where the complete call ends with 644.
  EXPECT_EQ(sql("SELECT user_name, other_perm FROM settings2 WHERE scopemachine > 0"), "bob|0");
}

}  // namespace
