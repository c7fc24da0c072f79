/*
 * Stores build groups and the rows of `buildgroup_machines` that tie machines to them. A group
 * adds, removes and lists its machines through QMBuildGroupMachine, which finds a membership by
 * its id or by the pair of group and machine. A listing takes two steps: a query gives the ids in
 * the order of the membership rows, then each record is loaded by itself and kept if its folder
 * fits. A new membership is looked up, checked and only then written.
 */
#include "libqmrepo/machines/build_groups.h"

#include <utility>

#include "libqmrepo/sqlite/transaction.h"

namespace {

/// Loads the records with these ids, and appends those that lie in the folder.
template <class Owned>
void appendInFolder(Repo* repo, const std::vector<int>& ids, int folderID, std::vector<Owned>& records) {
  for (const int id : ids) {
    Owned record(repo);
    record.setID(id).getFromDatabase();
    // The folder is known only after the load, so records from other folders are read too and then
    // dropped. With -1 none is dropped.
    if (folderID == -1 || record.getFolderID() == folderID) records.push_back(std::move(record));
  }
}

}  // namespace

const RecordType<QMBuildGroupInfo> QMBuildGroupInfo::kType{
    .table = {"build_groups", commonColumns()},
    .statements = {.load = QM_STMT_getBuildGroupInfo,
                   .insert = QM_STMT_newBuildGroup,
                   .update = QM_STMT_setBuildGroupInfo},
    .loading = {.prefix = "getFromDatabase",
                .noMatch = "No build group has this ID or name",
                .ambiguous = kAmbiguous,
                .multiple = kMultiple},
    .pushing = {.statementPrefix = "pushToDatabase: ",
                .noNewID = "Unable to get new build group id, entry not created"},
};

// Whether a row was found is told by `isUpToDate`, which is how the check of a membership tests
// its group.
QMBuildGroupInfo::QMBuildGroupInfo(Repo* repo, int id) : NamedRecord(repo, id) { tryLoad(); }

QMBuildGroupInfo::QMBuildGroupInfo(Repo* repo, const std::string& name) : NamedRecord(repo) { tryLoadActive(name); }

QMBuildGroupInfo::QMBuildGroupInfo(Repo* repo, const std::string& name, const QMFolderType& folder)
    : NamedRecord(repo) {
  setName(name).setFolder(folder);
}

void QMBuildGroupInfo::getBuildGroups(Repo* repo, int folderID, std::vector<QMBuildGroupInfo>& buildgroupVec) {
  // The folder is a condition in each case: -1 does not stand for every folder here, as it does in
  // the listings of memberships.
  list(repo, "getBuildGroups", QM_STMT_getBuildGroupsFromFolder, Where("folder = ?", folderID), buildgroupVec);
}

void QMBuildGroupInfo::removeFromDatabase() {
  demand(isStored(), "removeFromDatabase: Invalid build group id.");
  // The commit follows both deletions, so that a failure at the group's own row does not leave the
  // group stored but stripped of its machines.
  Transaction transaction(repo_);
  query({repo_, "removeFromDatabase: "}, "DELETE FROM buildgroup_machines WHERE buildgroup_id = ?", id_).execute();
  removeRow(QM_STMT_removeBuildGroup);
  transaction.commit();
}

void QMBuildGroupInfo::getMachines(std::vector<QMMachineInfo>& machineVec) const {
  QMBuildGroupMachine::getMachinesForBuildGroup(repo_, id_, machineVec, -1);
}

int QMBuildGroupInfo::addMachine(int machineID) {
  // The constructor has already looked the pair up, so a record that is up to date here is a
  // stored membership. Only this group is asked about: a machine that belongs to another group may
  // still join.
  QMBuildGroupMachine membership(repo_, id_, machineID);
  demand<QMDuplicateKeyException>(!membership.isUpToDate(), "Machine already exists in a build group.");
  membership.checkInvariants();
  membership.pushToDatabase();
  // Must follow the push, since a new membership has no id before its row is inserted.
  return membership.getID();
}

void QMBuildGroupInfo::removeMachine(int machineID) {
  QMBuildGroupMachine membership(repo_, id_, machineID);
  // Tested here because the deletion itself reports nothing when no row matches.
  demand<QMNoMatchException>(membership.exists(), "Machine is not included in the build group.");
  membership.removeFromDatabase();
}

void QMBuildGroupInfo::check() const {
  demandFolderAndName("build group");
  demandUniqueActiveName();
}

// Apart from the prefix no texts for failed loads are given, because `load` words its own.
const RecordType<QMBuildGroupMachine> QMBuildGroupMachine::kType{
    .table = {"buildgroup_machines",
              {{"id", &QMBuildGroupMachine::id_},
               {"buildgroup_id", &QMBuildGroupMachine::buildGroupID_},
               {"machine_id", &QMBuildGroupMachine::machineID_}}},
    .statements = {.load = QM_STMT_getBuildGroupMachine,
                   .insert = QM_STMT_newBuildGroupMachine,
                   .update = QM_STMT_setBuildGroupMachine},
    .loading = {.prefix = "getFromDatabase"},
    .pushing = {.statementPrefix = "pushToDatabase: ",
                .noNewID = "Unable to get new buildgroup_machines id, entry not created"},
};

QMBuildGroupMachine::QMBuildGroupMachine(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

// The pair has to be set before the lookup, which builds its condition from it. If no row is
// found, the object still holds the pair and can be pushed as a new membership, which `addMachine`
// relies on.
QMBuildGroupMachine::QMBuildGroupMachine(Repo* repo, int buildGroupID, int machineID)
    : Record(repo), buildGroupID_(buildGroupID), machineID_(machineID) {
  tryLoad();
}

void QMBuildGroupMachine::getBuildGroupsForMachine(Repo* repo, int machineID,
                                                   std::vector<QMBuildGroupInfo>& buildgroupVec, int folderID) {
  const auto ids = query({repo, "getBuildGroupsForMachine: "}, QM_STMT_getBuildGroupsForMachine,
                         "SELECT buildgroup_id FROM buildgroup_machines WHERE machine_id = ? ORDER BY id", machineID)
                       .column<int>();
  appendInFolder(repo, ids, folderID, buildgroupVec);
}

void QMBuildGroupMachine::getMachinesForBuildGroup(Repo* repo, int buildgroupID, std::vector<QMMachineInfo>& machineVec,
                                                   int folderID) {
  const auto ids = query({repo, "getMachinesForBuildGroup: "}, QM_STMT_getMachinesForBuildGroup,
                         "SELECT machine_id FROM buildgroup_machines WHERE buildgroup_id = ? ORDER BY id", buildgroupID)
                       .column<int>();
  appendInFolder(repo, ids, folderID, machineVec);
}

bool QMBuildGroupMachine::exists() const {
  // A loaded record answers without a query. Otherwise the pair alone decides, and the id is not
  // looked at.
  return isUpToDate() || anyRow("exists", QM_STMT_getBuildGroupMachineId, samePair());
}

void QMBuildGroupMachine::removeFromDatabase() {
  if (!hasKey()) return;
  // Built while the object still holds its id and pair, before it is reset below.
  const Where where = sameIDOrPair();
  query({repo_, "removeFromDatabase: "}, QM_STMT_removeBuildGroupMachine,
        "DELETE FROM buildgroup_machines" + where.sql(), where.values())
      .execute();
  setNew();
}

void QMBuildGroupMachine::load() {
  demand(hasKey(), loadFailure("need ID or buildgroupID & machineID for buildgroup_machines."));
  const std::vector<QMBuildGroupMachine> rows = find(sameIDOrPair());
  // Has to come before the first row is taken, as there is none in an empty result.
  demand<QMNoMatchException>(!rows.empty(), loadFailure("no such buildgroup-machine pair."));
  *this = rows.front();
  // More than one row means that the pair is stored twice, or that the id belongs to one
  // membership and the pair to another.
  demand<QMDuplicateKeyException>(rows.size() == 1,
                                  loadFailure("Error! multiple entries found for a buildgroup machine pair!"));
}

// The ids are tested for their range first, so that an unset one gets a message of its own and
// costs no query.
void QMBuildGroupMachine::check() const {
  demand(libqmrepoValidRecordId(buildGroupID_), "Invariant failed - Invalid build group ID.");
  demand(libqmrepoValidRecordId(machineID_), "Invariant failed - Invalid machine ID.");
  demand(QMBuildGroupInfo(repo_, buildGroupID_).isUpToDate(),
         "Invariant failed: cannot find build group in repository.");
  const QMMachineInfo machine(repo_, machineID_);
  // A machine that was not found has no folder worth asking for, so the order of the two
  // conditions matters.
  demand<QMInvariantException>(machine.isUpToDate() && machine.getFolder().getName() == QMFolderType::ActiveFolder,
                               "Invariant failed: cannot find machine in active folder.");
  demandUnique(samePair(), "Invariant failed - duplicate build group machine pair.");
}

Where QMBuildGroupMachine::samePair() const {
  return Where("buildgroup_id = ? AND machine_id = ?", buildGroupID_, machineID_);
}

Where QMBuildGroupMachine::sameIDOrPair() const {
  // An unset half does no harm, as stored ids are positive: with id -1, group 4 and machine 7,
  // only the pair can match.
  return Where("id = ? OR (buildgroup_id = ? AND machine_id = ?)", id_, buildGroupID_, machineID_);
}
