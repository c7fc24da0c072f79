/*
 * Ties racks to their table and statements, and leaves lookup by id or active name to NamedRecord;
 * what it adds is the check that protects rack 1.
 */
#include "libqmrepo/machines/vracks.h"

namespace {

constexpr int kNewlyDiscoveredID = 1;

}  // namespace

const RecordType<QMVRackInfo> QMVRackInfo::kType{
    .table = {"vracks", commonColumns()},
    .statements = {.load = QM_STMT_getVRackInfo, .insert = QM_STMT_newVRack, .update = QM_STMT_setVRackInfo},
    .loading = {.prefix = "getFromDatabase",
                .noMatch = "No vrack has this ID or name",
                .ambiguous = kAmbiguous,
                .multiple = kMultiple},
    .pushing = {.statementPrefix = "pushToDatabase: ", .noNewID = "Unable to get new vrack id, entry not created"},
};

QMVRackInfo::QMVRackInfo(Repo* repo, int id) : NamedRecord(repo, id) { tryLoad(); }

QMVRackInfo::QMVRackInfo(Repo* repo, const std::string& name) : NamedRecord(repo) { tryLoadActive(name); }

QMVRackInfo::QMVRackInfo(Repo* repo, const std::string& name, const QMFolderType& folder) : NamedRecord(repo) {
  setName(name).setFolder(folder);
}

void QMVRackInfo::getVRacks(Repo* repo, int folderID, std::vector<QMVRackInfo>& vrackVec) {
  // The folder is compared as it stands, so -1 is no wildcard here, unlike in getMachines.
  list(repo, "getVRacks", QM_STMT_getVRacksFromFolder, Where("folder = ?", folderID), vrackVec);
}

void QMVRackInfo::check() const {
  demandFolderAndName("vrack");
  demandUniqueActiveName();
  // This binds id 1 to its name, not the name to id 1: a rack with another id passes this line
  // whatever it is called.
  demand<QMInvalidKeyException>(id_ != kNewlyDiscoveredID || name_ == NewlyDiscoveredVRack,
                                "checkInvariants: " + NewlyDiscoveredVRack + " cannot be renamed.");
}
