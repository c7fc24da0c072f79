// A machine's hardware: its PCI devices and its network interfaces.
#include "service/machines/machines.h"

namespace {

void toSoapDeviceInfo(const Request& request, const QMDeviceInfo& device, t__DeviceInfo& info) {
  info.vendorID = device.getVendorID();
  info.deviceID = device.getDeviceID();
  info.bus = device.getBusNumber();
  info.slot = device.getSlotNumber();
  info.function = device.getFunctionNumber();
  info.classID = device.getClassID();
  info.vendorName = request.copy(device.getVendorName());
  info.deviceName = request.copy(device.getDeviceName());
}

void toSoapNetIF(const Request& request, const QMInterface& interface, t__NetIF& info) {
  info.ip = request.copy(interface.getIPAddr());
  info.eth = request.copy(interface.getName());
  info.ifID = interface.getID();
  info.machineID = interface.getMachineID();
  info.macAddr = request.copy(interface.getMACAddr());
}

}  // namespace

int qmt__newDevice(soap* context, const char* hmac, int machineID, const char* description, int vendorID, int deviceID,
                   int bus, int slot, int function, int classID, qmt__newDeviceResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(machineID, kMachine).present(description, "device description").check();
    const QMMachineInfo machine = registeredMachine(request, hmac, machineID, Access::Write);

    QMDeviceInfo device(request.repo(), machineID);
    device.setVendorID(vendorID).setDeviceID(deviceID).setClassID(classID);
    device.setBusNumber(bus).setSlotNumber(slot).setFunctionNumber(function);
    response.id = addDevice(request, machine, device);
  });
}

int qmt__getDevices(soap* context, const char* hmac, int machineID, qmt__getDevicesResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(machineID, kMachine);
    registeredMachine(request, hmac, machineID, Access::Read);
    const auto devices =
        request.listThrowing<QMDeviceInfo>(text::cat(": Failed to get device data for machine (id = ", machineID, ")."),
                                           QMDeviceInfo::getDevices, machineID);
    request.fill(response.deviceList, devices, toSoapDeviceInfo);
  });
}

int qmt__getNetworkInterfaces(soap* context, const char* hmac, int machineID, qmt__ArrayOfNetIFResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    const QMMachineInfo machine = machineToShow(request, hmac, machineID);
    const auto interfaces = request.listThrowing<QMInterface>(
        text::cat(": Failed to get interface data for machine (id = ", machineID, ")."), QMInterface::getInterfaces,
        machine);
    request.fill(response.netIfs, interfaces, toSoapNetIF);
  });
}
