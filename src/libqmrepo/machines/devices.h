// The PCI devices that were found in a machine. They are only ever added: every push makes a new row.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/record/record.h"

class QMDeviceInfo : public StampedRecord<QMDeviceInfo> {
 public:
  /// A new device of the machine. Reads nothing.
  explicit QMDeviceInfo(Repo* repo, int machineID = -1) : StampedRecord(repo), machineID_(machineID) {}

  static void getDevices(Repo* repo, int machineID, std::vector<QMDeviceInfo>& devices);

  int getMachineID() const { return machineID_; }
  int getVendorID() const { return vendorID_; }
  int getDeviceID() const { return deviceID_; }
  int getBusNumber() const { return bus_; }
  int getSlotNumber() const { return slot_; }
  int getFunctionNumber() const { return function_; }
  int getClassID() const { return classID_; }
  /// Only getDevices fills the two names, and only if the table `pciids` knows the device.
  const std::string& getVendorName() const { return vendorName_; }
  const std::string& getDeviceName() const { return deviceName_; }

  QMDeviceInfo& setVendorID(int vendorID) { return set(vendorID_, vendorID); }
  QMDeviceInfo& setDeviceID(int deviceID) { return set(deviceID_, deviceID); }
  QMDeviceInfo& setBusNumber(int bus) { return set(bus_, bus); }
  QMDeviceInfo& setSlotNumber(int slot) { return set(slot_, slot); }
  QMDeviceInfo& setFunctionNumber(int function) { return set(function_, function); }
  QMDeviceInfo& setClassID(int classID) { return set(classID_, classID); }

 private:
  friend Record;
  static const RecordType<QMDeviceInfo> kType;
  void load() { loadFirst(Where("id = ?", id_)); }
  void check() const;
  void store();
  void findDescriptions();

  int machineID_;
  std::string description_;
  int vendorID_ = 0;
  std::string vendorName_;
  int deviceID_ = 0;
  std::string deviceName_;
  int bus_ = 0;
  int slot_ = 0;
  int function_ = 0;
  int classID_ = 0;
};
