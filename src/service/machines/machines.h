// The steps that the handlers of machines, racks, build groups and nodes share.
#pragma once

#include <string>
#include <string_view>

#include "libqmrepo/machines/build_groups.h"
#include "libqmrepo/machines/devices.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/machines/vracks.h"
#include "service/frame/request.h"
#include "serviceStub.h"

// What faults and log lines call the records.
inline constexpr std::string_view kMachine = "machine";
inline constexpr std::string_view kRack = "VRack";
inline constexpr std::string_view kBuildGroup = "BuildGroup";

inline constexpr std::string_view kMachineMissing = ": Unable to get machine data.";
inline constexpr std::string_view kBuildGroupMissing = ": Unable to get Build group data.";
inline constexpr std::string_view kPxeWriteFailed = ": Failed to get write PXE ethernet information.";

// A record that the caller names. Given an access, the caller has to have it.

QMMachineInfo loadMachine(const Request& request, int id, std::string_view missing = kMachineMissing);
QMMachineInfo loadMachine(const Request& request, int id, Access access);
QMVRackInfo loadRack(const Request& request, int id);
QMVRackInfo loadRack(const Request& request, int id, Access access);

/// Identifies the caller, who needs the action unless it is the built-in owner.
void authorizeUnlessBuiltIn(Request& request, const char* hmac, QMPrivilege::ActionType action);

/// The whole opening of an operation that tells about one machine.
QMMachineInfo machineToShow(Request& request, const char* hmac, int machineID);

/// Identifies the caller and loads a machine that qmhinvd may be registering. qmhinvd, as the built-in owner, stores
/// the devices of any machine that it registers, and reads back the machine and its devices to tell whether it is
/// still the node's and which devices a registration that broke off has stored. Anyone else needs the privilege to
/// read machines, and the access.
QMMachineInfo registeredMachine(Request& request, const char* hmac, int machineID, Access access);

/// Stores the device as the caller's work, and returns its id.
int addDevice(const Request& request, const QMMachineInfo& machine, QMDeviceInfo device);
