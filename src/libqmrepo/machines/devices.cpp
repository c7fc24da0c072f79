/*
 * Lists the PCI devices of a machine and stores new ones. A row holds vendor and device as
 * numbers; their names come from the table `pciids` after a listing and have no column here, so a
 * push does not write them.
 */
#include "libqmrepo/machines/devices.h"

#include "common/text.h"
#include "libqmrepo/machines/machines.h"

const RecordType<QMDeviceInfo> QMDeviceInfo::kType{
    .table = {"devices",
              {{"id", &QMDeviceInfo::id_},
               {"machine", &QMDeviceInfo::machineID_},
               {"description", &QMDeviceInfo::description_},
               {"vendor", &QMDeviceInfo::vendorID_},
               {"device", &QMDeviceInfo::deviceID_},
               {"bus", &QMDeviceInfo::bus_},
               {"slot", &QMDeviceInfo::slot_},
               {"function", &QMDeviceInfo::function_},
               {"class", &QMDeviceInfo::classID_},
               {"lmb", &QMDeviceInfo::lmb_},
               {"lmd", &QMDeviceInfo::lmd_}}},
    .statements = {.load = QM_STMT_getDeviceInfo, .insert = QM_STMT_newDevice},
    .loading = {.prefix = "getFromDatabase", .noMatch = "no such device ID."},
    .pushing = {.statementPrefix = "pushToDatabase: ", .noNewID = "Unable to get new device id, entry not created"},
};

void QMDeviceInfo::getDevices(Repo* repo, int machineID, std::vector<QMDeviceInfo>& devices) {
  list(repo, "getDevices", QM_STMT_getDevices, Where("machine = ?", machineID), devices);
  // Costs one more query for each device listed.
  for (QMDeviceInfo& device : devices) device.findDescriptions();
}

void QMDeviceInfo::check() const {
  // The machine must be stored already, so a device left with the default id -1 is refused.
  demand(QMMachineInfo(repo_, machineID_).isUpToDate(),
         text::cat("Invariant failed - invalid machine ID ", machineID_, '.'));
}

void QMDeviceInfo::store() {
  // Without an id the record counts as new, so pushing one object twice makes two rows. That is
  // why the type has no update statement.
  id_ = -1;
  writeRow();
}

void QMDeviceInfo::findDescriptions() {
  query({repo_, "findDescriptions"}, QM_STMT_getDeviceDescription,
        "SELECT vname, dname FROM pciids WHERE vendor = ? AND device = ?", vendorID_, deviceID_)
      .into(vendorName_, deviceName_);
}
