/*
 * Stores machines and guards their ties to racks, interfaces, folders and build groups. A machine
 * refers to its interfaces by id and the PXE interface refers back to the machine, so the
 * interface has to be stored first, without a machine, and the machine after it. Memberships in
 * build groups are kept in a table of their own and reached through QMBuildGroupMachine. The
 * functions at the end answer single questions with direct queries or a single load.
 */
#include "libqmrepo/machines/machines.h"

#include "common/text.h"
#include "libqmrepo/machines/build_groups.h"
#include "libqmrepo/machines/vracks.h"
#include "libqmrepo/sqlite/transaction.h"

const RecordType<QMMachineInfo> QMMachineInfo::kType{
    .table = {"machines", commonColumns({{"vrack", &QMMachineInfo::vrack_id_},
                                         {"pxe_if", &QMMachineInfo::pxe_if_},
                                         {"bmc_if", &QMMachineInfo::bmc_if_},
                                         {"arch", &QMMachineInfo::arch_},
                                         {"cpu", &QMMachineInfo::cpu_},
                                         {"ncpu", &QMMachineInfo::ncpus_},
                                         {"current_job", &QMMachineInfo::current_job_id_},
                                         {"status", &QMMachineInfo::status_},
                                         {"asset", &QMMachineInfo::asset_},
                                         {"location", &QMMachineInfo::location_},
                                         {"smid", &QMMachineInfo::smid_},
                                         {"flags", &QMMachineInfo::flags_},
                                         {"pln_url", &QMMachineInfo::plnUrl_}})},
    .statements = {.load = QM_STMT_getMachineInfo, .insert = QM_STMT_newMachine, .update = QM_STMT_setMachineInfo},
    .loading = {.prefix = "13QMMachineInfo: getFromDatabase",
                .noMatch = "No such ID or name",
                .ambiguous = kAmbiguous,
                .multiple = kMultiple,
                .statementPrefix = "13QMMachineInfo:getFromDatabase"},
    .pushing = {.noNewID = "Unable to get new machine id, entry not created",
                .constrained = "PXE MAC address already exists."},
};

// The other constructors delegate to this one, so a machine that is new or was not found starts
// with both permissions at 0.
QMMachineInfo::QMMachineInfo(Repo* repo) : NamedRecord(repo) { setGroupPermissions(0).setOthersPermissions(0); }

QMMachineInfo::QMMachineInfo(Repo* repo, int id) : QMMachineInfo(repo) { setID(id).tryLoad(); }

QMMachineInfo::QMMachineInfo(Repo* repo, const std::string& name) : QMMachineInfo(repo) { tryLoadActive(name); }

QMMachineInfo::QMMachineInfo(Repo* repo, int vrackID, const std::string& name, int interfaceID,
                             const QMFolderType& folder)
    : QMMachineInfo(repo) {
  setVRackID(vrackID).setName(name).setInterfaceID(interfaceID).setFolder(folder);
}

void QMMachineInfo::getMachines(Repo* repo, int vrackID, int folderID, std::vector<QMMachineInfo>& machines) {
  // An id of 0 or below drops its condition: rack 3 with folder -1 lists that rack's machines from
  // every folder, and -1 for both lists all machines.
  list(repo, "getMachines", QM_STMT_getMachines,
       Where().addIf(vrackID > 0, "vrack = ?", vrackID).addIf(folderID > 0, "folder = ?", folderID), machines);
}

void QMMachineInfo::removeFromDatabase() {
  demand(isStored(), "removeFromDatabase: Invalid machine id.");
  // The memberships go in whatever group they are, and are committed together with the machine's
  // own row, so that no group is left pointing to a machine that is gone.
  Transaction transaction(repo_);
  query({repo_, "removeFromDatabase: "}, "DELETE FROM buildgroup_machines WHERE machine_id = ?", id_).execute();
  removeRow(QM_STMT_removeMachine);
  transaction.commit();
}

void QMMachineInfo::getBuildGroups(std::vector<QMBuildGroupInfo>& groups, int folderID) const {
  QMBuildGroupMachine::getBuildGroupsForMachine(repo_, id_, groups, folderID);
}

void QMMachineInfo::check() const {
  demand(libqmrepoValidRecordId(vrack_id_), "Invariant failed - vrack ID not set.");
  demand(QMVRackInfo(repo_, vrack_id_).isUpToDate(), text::cat("Invariant failed - invalid vrack ID ", vrack_id_, '.'));
  demand(libqmrepoValidRecordId(folder_id_), "Invariant failed - folder ID not set.");
  demandFolderAndName("machine");
  // Kept for the ownership test below; the BMC interface only has to exist.
  const QMInterface pxe = demandInterface("PXE", pxe_if_);
  demandInterface("BMC", bmc_if_);
  demandUniqueActiveName();
  // A new machine has id -1, and so has the machine of an interface stored without one, which lets
  // the first push pass. Once stored as 12, the machine needs a PXE interface that carries 12; one
  // that belongs to another machine is refused.
  demand<QMInvalidKeyException>(pxe.getMachineID() == id_, "Invariant failed - duplicate MAC address.");

  // Only a machine in the active folder may belong to build groups, so it has to leave them before
  // it moves elsewhere.
  if (folder_id_ == activeFolderID()) return;
  std::vector<QMBuildGroupInfo> groups;
  // With -1, groups in any folder count, not just the active ones.
  getBuildGroups(groups, -1);
  demand<QMInvariantException>(groups.empty(),
                               "checkInvariants: Build group membership exists for non-active machine.");
}

QMInterface QMMachineInfo::demandInterface(std::string_view use, int interfaceID) const {
  const auto subject = text::cat("Invariant failed - ", use, " interface ID ");
  // Tells an id that was never set from one that points to no row, which the second test reports
  // along with its number.
  demand(libqmrepoValidRecordId(interfaceID), subject + "not set.");
  QMInterface interface(repo_, interfaceID);
  demand<QMInvalidKeyException>(interface.isUpToDate(), text::cat(subject, interfaceID, " invalid."));
  return interface;
}

void QMMachines::findHWAddress(Repo* repo, const std::string& mac, std::vector<int>& ids) {
  // Ignores case, so the address may come as typed. Ids are added behind those already in the
  // vector, and an interface without a machine contributes -1.
  query({repo, "findHWAddress: "}, QM_STMT_findHWAddress,
        "SELECT machine FROM interfaces WHERE mac_addr = ? COLLATE NOCASE ORDER BY machine", mac)
      .appendTo(ids);
}

int getVRackMachineCounts(Repo* repo, int vrackID, int* nodes, int* down, int* booting, std::string& errmsg) {
  int unwanted = 0;
  // Sets a count to 0 before the query runs, so a failure does not leave an old number behind. A
  // null pointer is led to a shared dummy, which lets a caller leave out counts while the query
  // still has three targets.
  const auto cleared = [&](int* count) -> int& { return (count ? *count : unwanted) = 0; };
  int& allCount = cleared(nodes);
  int& downCount = cleared(down);
  int& bootingCount = cleared(booting);
  return reportingErrors(errmsg, [&] {
    const Where rack = Where().addID("vrack", vrackID);
    // A comparison yields 1 or 0 in SQL, so its sum counts the matches: three machines, two of
    // them down and one booting, give 3, 2 and 1.
    query(repo, QM_STMT_getVRackMachineCounts,
          "SELECT COUNT(*), SUM(status = 'down'), SUM(status = 'booting') FROM machines" + rack.sql(), rack.values())
        .into(allCount, downCount, bootingCount);
    return 0;
  });
}

int libqmrepoGetVrackIdGivenMachine(Repo* repository, int machid) {
  const QMMachineInfo machine(repository, machid);
  // The constructor does not throw for an unknown id, so the state of the record decides between
  // the rack and -1.
  return machine.isUpToDate() ? machine.getVRackID() : -1;
}
