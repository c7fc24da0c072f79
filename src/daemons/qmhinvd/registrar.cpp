/*
 * Registers a reported machine and its PCI devices with the service, in such a way that a
 * registration cut short is continued and not begun twice. initSOAP() has to succeed first, since
 * the later calls use the rack and folder it finds. addToRepository() runs registerWhole(), which
 * takes up the node's entry in unfinished_ or begins one; addMachine() stores the machine and
 * notes its id, and addDevices() ends the entry after the last device. True means that the node
 * may be acknowledged, because it is stored or was known already.
 */
#include "daemons/qmhinvd/registrar.h"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include "common/daemon.h"
#include "common/paths.h"
#include "common/text.h"
#include "service/schema/fault_detail.h"

namespace {

constexpr std::string_view kRackName = "Newly Discovered Machines";
// What newMachine answers in place of an id.
constexpr int kAddressTaken = -2;
constexpr int kNameTaken = -3;
// What the service's faults call a machine.
constexpr std::string_view kMachineRecord = "machine";

/// A device as newDevice takes it and getDevices gives it back.
using DeviceFields = std::array<int, 6>;

// Both overloads have to keep one order of fields and the same conversions, as addMissingDevices()
// compares their arrays whole and addDevices() unpacks them by position.
DeviceFields fieldsOf(const HinvPCIDev& device) {
  return {device.vendorID,
          device.deviceID,
          static_cast<int>(device.bus),
          static_cast<int>(device.slot),
          static_cast<int>(device.function),
          static_cast<int>(device.classID)};
}

DeviceFields fieldsOf(const t__DeviceInfo& device) {
  return {device.vendorID, device.deviceID, device.bus, device.slot, device.function, device.classID};
}

}  // namespace

Registrar::Registrar(const HinvFlags& flags)
    : flags_(flags), unfinished_(paths::installed("var/qmhinvd.unfinished"), flags_) {}

int Registrar::initSOAP() {
  ArrayOfLong racks{};
  if (const int code = session_.proxy().getAvailableVRacks(session_.identity(), racks)) {
    const std::string message =
        text::cat("qmhinvd: Unable to find any virtual racks, SOAP error: ", code, ": ", session_.lastFault());
    flags_.log(LOG_INFO, message);
    tellStarter(message);
    return 1;
  }
  for (const int id : std::span(racks.__ptr, racks.__size)) {
    qmt__getVRackInfoResponse rack{};
    // A rack that cannot be read is passed over, since the wanted one may still follow.
    if (const int code = session_.proxy().getVRackInfo(session_.identity(), id, rack)) {
      flags_.log(LOG_INFO, text::cat("qmhinvd: Unable to find any virtual rack data for ", id, ", SOAP error: ", code,
                                     ": ", session_.lastFault()));
    } else if (text::orEmpty(rack.info.name) == kRackName) {
      // The rack goes into newMachine; its folder is where machineNamed() looks and where
      // standingOf() expects the machine to be.
      defaultVRackID_ = rack.info.id;
      activeFolderID_ = rack.info.folder;
      flags_.logIfVerbose(text::cat("qmhinvd: default vrackid == ", defaultVRackID_, '\n'));
      return 0;
    }
  }
  // Also where every rack was read and none has the name.
  return 1;
}

bool Registrar::addToRepository(const QMHinv& inventory) {
  bool registered = false;
  try {
    registered = registerWhole(inventory);
  } catch (const std::system_error& error) {
    // Caught here so that a failed write costs one registration and not the daemon; the node gets
    // no answer and can report again.
    flags_.log(LOG_CRIT, text::cat("qmhinvd: cannot keep the registration of machine '", inventory.mac(),
                                   "' on disk: ", error.what(), '\n'));
  }
  // Done once for each inventory, also after a caught exception, and only here, since the steps
  // above still read lists and strings out of the answers.
  session_.releaseResponses();
  return registered;
}

bool Registrar::registerWhole(const QMHinv& inventory) {
  // A positive value is the id of the machine stored for the node; otherwise the registration had
  // begun but no id was noted.
  if (const auto machineID = unfinished_.find(inventory.mac())) {
    // Before its newMachine was answered, there was no machine to check.
    const Standing standing = *machineID > 0 ? standingOf(*machineID, inventory.mac()) : Standing::TheNodes;
    // The entry stays, so the next report of the node asks again. With NotTheNodes, standingOf()
    // has already dropped the entry, and the node is handled below like one seen for the first
    // time.
    if (standing == Standing::Untold) return false;
    if (standing == Standing::TheNodes) {
      flags_.logIfVerbose(text::cat("qmhinvd: going on with the registration of machine '", inventory.mac(), "'\n"));
      return *machineID > 0 ? addMissingDevices(inventory, *machineID) : addMachine(inventory, Begun::Earlier);
    }
  }
  // No value means that the lookup failed, and nothing may be stored on a guess. A positive id
  // means that the machine is known: it is acknowledged, and its devices are not compared.
  const auto known = machineNamed(inventory.mac());
  if (!known) return false;
  if (known->id > 0) return true;
  // Noted before the call to the service, so that a daemon stopped between the storing of the
  // machine and its answer finds the entry when it starts again.
  unfinished_.begin(inventory.mac());
  return addMachine(inventory, Begun::Now);
}

bool Registrar::addMachine(const QMHinv& inventory, Begun begun) {
  const char* mac = inventory.mac().c_str();
  // Needs an inventory with at least one processor, which isComplete() ensures. The first one
  // speaks for all, and the count passed on is that of the DEVs, not of the cores: one DEV with
  // c="4" counts as 1.
  const HinvCPU& cpu = inventory.cpus().front();
  qmt__newMachineResponse response{};
  if (const int code =
          session_.proxy().newMachine(session_.identity(), mac, defaultVRackID_, cpu.arch.c_str(), cpu.mach.c_str(),
                                      static_cast<int>(inventory.cpus().size()), mac, mac, "", "", response)) {
    // A fault, of either blame, is an answer: this call has stored no machine. Without an answer it may have, and so
    // may the call of an earlier qmhinvd. The failure is told once the registration is as it stays.
    if (soap_soap_error_check(code) && begun == Begun::Now) unfinished_.finish(mac);
    logFailure(text::cat("add of machine '", mac, "' failed"), code, response.status);
    // Where the entry was left in place, the next report of the node comes back here with
    // Begun::Earlier.
    return false;
  }
  if (response.id == kAddressTaken && begun == Begun::Earlier) {
    // The machine that the earlier call stored has the address for its name; nobody else's was called so as the
    // registration began.
    const auto earlier = machineNamed(mac);
    // The entry stays here too, as it is still open whose machine has the address.
    if (!earlier) return false;
    if (earlier->id > 0 && earlier->hasAddress(mac)) {
      unfinished_.keep(mac, earlier->id);
      return addMissingDevices(inventory, earlier->id);
    }
    // Someone else has since named a machine so, and another machine has the node's address: the node is known, as
    // it would be without the registration.
    if (earlier->id > 0) {
      drop(mac, text::cat("machine ", earlier->id, ", which bears its name, has the address ", earlier->pxeAddress));
    }
  }
  // Whichever of the two is taken, the node counts as known: it is acknowledged without any device
  // being added, and the entry goes so that later reports take the short way through
  // machineNamed().
  if (response.id == kAddressTaken || response.id == kNameTaken) {
    unfinished_.finish(mac);
    return true;
  }
  // Noted before the first device, so that if one of them fails, the next report adds the rest to
  // this machine instead of asking for a new one.
  unfinished_.keep(mac, response.id);
  return addDevices(inventory, response.id, inventory.pciDevs());
}

bool Registrar::addMissingDevices(const QMHinv& inventory, int machineID) {
  qmt__getDevicesResponse stored{};
  if (const int code = session_.proxy().getDevices(session_.identity(), machineID, stored)) {
    logFailure(text::cat("reading the devices of machine '", inventory.mac(), "' failed"), code, stored.status);
    return false;
  }
  std::vector<HinvPCIDev> missing = inventory.pciDevs();
  for (const t__DeviceInfo& device : std::span(stored.deviceList.__ptr, stored.deviceList.__size)) {
    const auto same = std::ranges::find(missing, fieldsOf(device), [](const auto& wanted) { return fieldsOf(wanted); });
    // One stored device strikes out one wanted device, so equal ones are counted: with A, A and B
    // reported and a single A stored, A and B are still to be added.
    if (same != missing.end()) missing.erase(same);
  }
  // If nothing is missing, this only ends the entry.
  return addDevices(inventory, machineID, missing);
}

bool Registrar::addDevices(const QMHinv& inventory, int machineID, const std::vector<HinvPCIDev>& devices) {
  for (const HinvPCIDev& device : devices) {
    const auto [vendorID, deviceID, bus, slot, function, classID] = fieldsOf(device);
    qmt__newDeviceResponse response{};
    if (const int code = session_.proxy().newDevice(session_.identity(), machineID, "", vendorID, deviceID, bus, slot,
                                                    function, classID, response)) {
      logFailure(text::cat(text::format("add of device (0x%x, 0x%x)", vendorID, deviceID), " failed for machine '",
                           inventory.mac(), '\''),
                 code, response.status);
      // The devices added so far stay stored and the entry stays open; on the next report
      // addMissingDevices() leaves those out and goes on with the others.
      return false;
    }
  }
  // Only now is the machine whole. Ended any earlier, the entry could not bring back a device that
  // failed.
  unfinished_.finish(inventory.mac());
  return true;
}

std::optional<Registrar::Machine> Registrar::machineNamed(const std::string& name) {
  qmt__ArrayOfMachineInfoResponse found{};
  if (const int code =
          session_.proxy().getNamedMachineFromFolder(session_.identity(), name.c_str(), activeFolderID_, found)) {
    logFailure(text::cat("lookup of machine '", name, "' failed"), code, found.status);
    return std::nullopt;
  }
  // An empty Machine says that there is none of the name, unlike the missing value above, which
  // says that the service could not be asked.
  if (found.machines.__size == 0) return Machine{};
  const t__MachineInfo& machine = found.machines.__ptr[0];
  return Machine{machine.machineid, std::string(text::orEmpty(machine.pxe.eth))};
}

Registrar::Standing Registrar::standingOf(int machineID, const std::string& mac) {
  qmt__getMachineInfoResponse found{};
  if (const int code = session_.proxy().getMachineInfo(session_.identity(), machineID, found)) {
    // The service's one word for an id that no machine has. Identifying the caller fails with client faults too.
    if (const std::string detail = session_.faultDetail();
        code == SOAP_CLI_FAULT && detail == noRecord(kMachineRecord, machineID)) {
      drop(mac, text::cat("the service says \"", detail, '"'));
      return Standing::NotTheNodes;
    }
    // Only the exact words for a missing record prove that the machine is gone. Any other failure
    // says nothing about it, so the entry has to stay.
    logFailure(text::cat("reading machine ", machineID, " for '", mac, "' failed"), code, found.status);
    return Standing::Untold;
  }
  const Machine machine{found.info.machineid, std::string(text::orEmpty(found.info.pxe.eth))};
  // Both have to match, so that a machine that was moved or given another address since does not
  // get this node's devices.
  if (found.info.folder == activeFolderID_ && machine.hasAddress(mac)) return Standing::TheNodes;
  drop(mac, text::cat("machine ", machineID, " is in the folder of id ", found.info.folder, " with the address ",
                      machine.pxeAddress, ", not in the folder \"Active\" with that address"));
  return Standing::NotTheNodes;
}

void Registrar::drop(const std::string& mac, std::string_view why) {
  // Ended before the warning, so that the log tells of a drop only once it is done.
  unfinished_.finish(mac);
  flags_.log(LOG_WARNING,
             text::cat("qmhinvd: dropped the unfinished registration of machine '", mac, "': ", why, '\n'));
}

// The fault text is that of the session's last call, so this has to run before the service is
// called again.
void Registrar::logFailure(std::string_view call, int code, int status) const {
  flags_.log(LOG_CRIT,
             text::cat("qmhinvd: ", call, " (", code, " soap status ", status, "): ", session_.lastFault(), '\n'));
}
