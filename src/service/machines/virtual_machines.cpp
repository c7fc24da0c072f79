// Making a machine a virtual one: it gets an address of its hypervisor's, that hypervisor's devices, and the setting
// which tells its jobs what kind of image to build. What it had before stays, and so do the steps before a failed one.
#include <algorithm>
#include <span>

#include "libqmrepo/settings/settings.h"
#include "libqmrepo/sqlite/transaction.h"
#include "service/jobs/vm_images.h"
#include "service/machines/mac_address.h"
#include "service/machines/machines.h"
#include "service/settings/settings.h"

namespace {

struct VMDeviceEntry {
  int vendorID;
  int deviceID;
};

constexpr VMDeviceEntry vmdkDevices[] = {
    {0x1000, 0x0030},  // LSI Scsi
    {0x1022, 0x2000},  // AMD pcnet32
    {0x15ad, 0x0405},  // VMware VGA
    {0x8086, 0x7112},  // USB Controller
    {0x8086, 0x7110},  // PIIX ISA Bridge
    {0x8086, 0x7111},  // PIIX IDE
    {0x8086, 0x7113},  // PIIX ACPI
    {0x8086, 0x7190},  // PIIX PCI Bridge
    {0x1274, 0x1371},  // Sound (es1371)
};

constexpr VMDeviceEntry ec2Devices[] = {
    {0xfffd, 0x0101},  // PCI Event Channel Controller
};

struct Hardware {
  const ethernet_addr_filter& vendor;
  std::span<const VMDeviceEntry> devices;
};

Hardware hardwareOf(const VMImageKind& kind) {
  if (kind.code == VMDK) return {vmware_ethernet_addr_filter, vmdkDevices};
  return {xen_ethernet_addr_filter, ec2Devices};
}

const std::string kBuildType = "job.build.type";

/// False if the record is refused with a `Conflict`, which another address may avoid.
template <class Conflict>
bool storeUnless(const Request& request, auto& record, std::string_view failed) {
  return request.attempt(failed, [&] {
    try {
      record.checkInvariants();
      record.pushToDatabase();
      return true;
    } catch (const Conflict&) {
      return false;
    }
  });
}

void giveNewInterface(const Request& request, QMMachineInfo& machine, const ethernet_addr_filter& vendor) {
  const std::string ofMachine = text::cat(" data for machine (id = ", machine.getID(), ").");
  const std::string failed = ": Failed to generate interface" + ofMachine;
  drawAddress(request, vendor, failed, [&](const std::string& mac) {
    return request.attempt(failed, [&] {
      Transaction transaction = request.guard();
      QMInterface interface(request.repo(), machine.getID(), mac, /*ip=*/"", /*name=*/mac);
      if (!storeUnless<QMDuplicateKeyException>(request, interface, failed)) return false;
      request.stamp(machine.setInterfaceID(interface.getID()));
      if (!storeUnless<QMInvalidKeyException>(request, machine, ": Failed to update machine" + ofMachine)) return false;
      transaction.commit();
      return true;
    });
  });
}

QMSettingRank machineRank(const Request& request) {
  const auto ranks = listRanks(request);
  if (ranks.empty()) throw serverFault(kNoNewSetting, "No setting rank data available.");
  const auto rank = std::ranges::find(ranks.rbegin(), ranks.rend(), "Machine", &QMSettingRank::name);
  if (rank == ranks.rend()) throw serverFault(kNoNewSetting, noRecord("setting rank"));
  return *rank;
}

/// The setting is the caller's alone, as every new one is.
QMSetting2 addBuildType(Request& request, int machineID, std::string_view kind) {
  const QMSettingRank rank = machineRank(request);
  const auto key = request.find<QMSettingKey>(kBuildType, kKeysUnreadable);
  if (!key) throw clientFault(kNoNewSetting, noRecord("setting key"));

  QMSetting2 setting{.targetname = kBuildType,
                     .targetcontents = std::string(kind),
                     .rankid = rank.id,
                     .scopemachine = machineID,
                     .file_user_perm = 0};
  request.underName("qmt__newSettingFromKey", [&] {
    request.require({QMPrivilege::SettingCreate});
    setting = createSetting(request, *key, setting);
  });
  return setting;
}

/// Whoever builds a job for the machine has to read the setting.
void openToOthers(const Request& request, QMSetting2 setting) {
  setting.group_perm = setting.other_perm = 4;
  if (request.holds({QMPrivilege::SettingData, QMPrivilege::SettingAttr})) {
    std::string errmsg;
    if (setSetting2Info(request.repo(), request.user(), &setting, errmsg) > 0) return;
    request.logFailure(text::cat(": Failed to update setting data for key (id = ", setting.id, ")."), errmsg);
  }
  const std::string advice = text::cat(
      ": Unable to change permissions of the setting whose row id is ", setting.id,
      ". Change the permissions (i.e. user_perm, group_perm, other_perm) of the row ", setting.id,
      " to 644 in order to make this setting available to others.  This is needed if others will be building jobs "
      "with this VMDK.");
  throw Fault{Blame::Server, advice, advice, /*prefixed=*/false};
}

void toSoapVMType(const Request& request, const VMImageKind& kind, t__VMType& type) {
  type.type = static_cast<t__VMEnum>(kind.code);
  type.typeName = request.copy(kind.name);
}

}  // namespace

int qmt__getVMTypes(soap* context, const char* hmac, qmt__getVMTypeResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    request.fill(response.vmtypelist, vmImageKinds, toSoapVMType);
  });
}

int qmt__setVMMachineInfo(soap* context, const char* hmac, int machineID, int vmType,
                          qmt__setMachineInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    const auto kind = std::ranges::find(vmImageKinds, vmType, &VMImageKind::code);
    checkArgument(kind != vmImageKinds.end(), text::cat("Invalid VM type (", vmType, ")."));
    checkId(machineID, kMachine);
    request.authorize(hmac, {QMPrivilege::MachineData});
    QMMachineInfo machine = loadMachine(request, machineID, Access::Write);

    const Hardware hardware = hardwareOf(*kind);
    giveNewInterface(request, machine, hardware.vendor);
    request.underName("qmt__newDevice", [&] {
      for (const auto& [vendorID, deviceID] : hardware.devices) {
        addDevice(request, machine,
                  QMDeviceInfo(request.repo(), machineID).setVendorID(vendorID).setDeviceID(deviceID));
      }
    });
    openToOthers(request, addBuildType(request, machineID, kind->name));
    response.id = machineID;
  });
}
