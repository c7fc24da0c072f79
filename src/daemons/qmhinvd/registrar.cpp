#include "daemons/qmhinvd/registrar.h"

#include <span>

#include "common/daemon.h"
#include "common/text.h"

namespace {

constexpr std::string_view kRackName = "Newly Discovered Machines";
// What newMachine answers in place of an id.
constexpr int kAddressTaken = -2;
constexpr int kNameTaken = -3;

std::string outcome(int code, const auto& response) {
  return text::cat(" (", code, " soap status ", response.status, ' ', response.id, ").\n");
}

}  // namespace

int Registrar::initSOAP() {
  ArrayOfLong racks{};
  if (const int code = session_.proxy().getAvailableVRacks(session_.identity(), racks)) {
    const std::string message = text::cat("qmhinvd: Unable to find any virtual racks, SOAP error: ", code);
    flags_.log(LOG_INFO, message);
    tellStarter(message);
    return 1;
  }
  for (const int id : std::span(racks.__ptr, racks.__size)) {
    qmt__getVRackInfoResponse rack{};
    if (const int code = session_.proxy().getVRackInfo(session_.identity(), id, rack)) {
      flags_.log(LOG_INFO, text::cat("qmhinvd: Unable to find any virtual rack data for ", id, ", SOAP error: ", code));
    } else if (text::orEmpty(rack.info.name) == kRackName) {
      defaultVRackID_ = rack.info.id;
      flags_.logIfVerbose(text::cat("qmhinvd: default vrackid == ", defaultVRackID_, '\n'));
      return 0;
    }
  }
  return 1;
}

bool Registrar::addToRepository(const QMHinv& inventory) {
  const bool registered = addMachine(inventory) && addMissingDevices(inventory);
  session_.releaseResponses();
  return registered;
}

bool Registrar::addMachine(const QMHinv& inventory) {
  const char* mac = inventory.mac().c_str();
  const HinvCPU& cpu = inventory.cpus().front();
  qmt__newMachineResponse response{};
  if (const int code =
          session_.proxy().newMachine(session_.identity(), mac, defaultVRackID_, cpu.arch.c_str(), cpu.mach.c_str(),
                                      static_cast<int>(inventory.cpus().size()), mac, mac, "", "", response)) {
    flags_.log(LOG_CRIT, text::cat("qmhinvd: add of machine '", mac, "' failed", outcome(code, response)));
    return false;
  }
  if (response.id != kAddressTaken && response.id != kNameTaken) unfinished_[mac] = {.machineID = response.id};
  return true;
}

bool Registrar::addMissingDevices(const QMHinv& inventory) {
  const auto entry = unfinished_.find(inventory.mac());
  if (entry == unfinished_.end()) return true;

  for (auto& [machineID, next] = entry->second; next < inventory.pciDevs().size(); ++next) {
    const HinvPCIDev& device = inventory.pciDevs()[next];
    qmt__newDeviceResponse response{};
    if (const int code =
            session_.proxy().newDevice(session_.identity(), machineID, "", device.vendorID, device.deviceID,
                                       static_cast<int>(device.bus), static_cast<int>(device.slot),
                                       static_cast<int>(device.function), static_cast<int>(device.classID), response)) {
      flags_.log(LOG_CRIT,
                 text::cat(text::format("qmhinvd: add of device (0x%x, 0x%x)", device.vendorID, device.deviceID),
                           " failed for machine '", inventory.mac(), '\'', outcome(code, response)));
      return false;
    }
  }
  unfinished_.erase(entry);
  return true;
}
