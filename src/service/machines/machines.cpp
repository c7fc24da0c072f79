#include "service/machines/machines.h"

QMMachineInfo loadMachine(const Request& request, int id, std::string_view missing) {
  return request.load<QMMachineInfo>(id, kMachine, missing,
                                     text::cat(": Failed to get machine data for machine (id = ", id, ")."));
}

QMMachineInfo loadMachine(const Request& request, int id, Access access) {
  QMMachineInfo machine = loadMachine(request, id);
  request.requireAccess(machine, access, kMachine);
  return machine;
}

QMVRackInfo loadRack(const Request& request, int id) {
  return request.load<QMVRackInfo>(id, kRack, ": Unable to get VRack data.",
                                   text::cat(": Failed to get VRack data for VRack (id = ", id, ")."));
}

QMVRackInfo loadRack(const Request& request, int id, Access access) {
  QMVRackInfo rack = loadRack(request, id);
  request.requireAccess(rack, access, kRack);
  return rack;
}

void authorizeUnlessBuiltIn(Request& request, const char* hmac, QMPrivilege::ActionType action) {
  request.identify(hmac);
  if (!request.isBuiltInOwner()) request.require({action});
}

QMMachineInfo machineToShow(Request& request, const char* hmac, int machineID) {
  checkId(machineID, kMachine);
  request.authorize(hmac, {QMPrivilege::MachineData});
  return loadMachine(request, machineID, Access::Read);
}

QMMachineInfo registeredMachine(Request& request, const char* hmac, int machineID, Access access) {
  authorizeUnlessBuiltIn(request, hmac, QMPrivilege::MachineData);
  QMMachineInfo machine = loadMachine(request, machineID);
  if (!request.isBuiltInOwner()) request.requireAccess(machine, access, kMachine);
  return machine;
}

int addDevice(const Request& request, const QMMachineInfo& machine, QMDeviceInfo device) {
  request.stamp(device);
  request.store(device, text::cat(": Failed to create new device for machine '", machine.getName(), "'."));
  return device.getID();
}
