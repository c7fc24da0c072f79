// New machines: one whose address the caller knows, and one for which the service draws it.
#include "libqmrepo/sqlite/transaction.h"
#include "service/frame/ownership.h"
#include "service/machines/mac_address.h"
#include "service/machines/machines.h"
#include "service/nodes/dhcp_hosts.h"

namespace {

// A conflict is no fault. It is answered in place of the id.
constexpr int kAddressTaken = -2;
constexpr int kNameTaken = -3;

struct NewMachine {
  std::string name;
  int rack;
  std::string arch;
  std::string cpu;
  int cpus;
  std::string mac;
};

std::string creationFailed(std::string_view name) { return text::cat(": Failed to create new machine '", name, "'."); }

/// The interfaces without a machine count as one machine's, so only one of them at a time can be called "pxe".
void storeUnbound(const Request& request, QMInterface& pxe) {
  request.attempt(kPxeWriteFailed, [&] {
    try {
      pxe.setName("pxe").checkInvariants();
    } catch (const QMDuplicateKeyException&) {
      pxe.setName(pxe.getMACAddr()).checkInvariants();
    }
    pxe.pushToDatabase();
  });
}

/// Returns the machine's id, or the conflict.
int storeAndBind(const Request& request, QMMachineInfo& machine, QMInterface& pxe) {
  try {
    Transaction transaction = request.guard();
    machine.checkInvariants();
    machine.pushToDatabase();
    pxe.setMachineID(machine.getID()).checkInvariants();
    pxe.pushToDatabase();
    transaction.commit();
    return machine.getID();
  } catch (const QMInvalidKeyException&) {
    return kAddressTaken;
  } catch (const QMDuplicateKeyException&) {
    return kNameTaken;
  }
}

/// Returns the machine's id, or the conflict. The interface of a refused machine stays, for the next one to use.
int registerMachine(const Request& request, const NewMachine& wanted, const MacAddress& address) {
  const QMFolderType active = request.activeFolder();
  const Ownership ownership = getDefaultOwnership(request, "Machine");

  QMInterface pxe(request.repo(), wanted.mac);
  if (pxe.getMachineID() > 0) return kAddressTaken;
  storeUnbound(request, pxe);

  QMMachineInfo machine(request.repo(), wanted.rack, wanted.name, pxe.getID(), active);
  machine.setArch(wanted.arch).setCPU(wanted.cpu).setNumCPUs(wanted.cpus == 0 ? 1 : wanted.cpus).setStatus("new");
  ownership.applyTo(machine);
  request.stamp(machine);
  const int id = request.attempt(creationFailed(wanted.name), [&] { return storeAndBind(request, machine, pxe); });
  if (id > 0) addDhcpHost(id, address);
  return id;
}

}  // namespace

int qmt__newMachine(soap* context, const char* hmac, const char* name, int rackID, const char* arch, const char* cpu,
                    int cpus, const char* pxeMac, const char* bmcMac, const char* asset, const char* location,
                    qmt__newMachineResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(rackID, kRack)
        .present(name, "machine name")
        .present(arch, "architecture name")
        .present(cpu, "CPU name")
        .present(pxeMac, "PXE ethernet address")
        .present(bmcMac, "BMC ethernet address")
        .present(asset, "asset name")
        .present(location, "location name")
        .check();
    const MacAddress address = parsePxeAddress(pxeMac);
    authorizeUnlessBuiltIn(request, hmac, QMPrivilege::MachineCreate);
    response.id = registerMachine(request, {name, rackID, arch, cpu, cpus, pxeMac}, address);
  });
}

int qmt__newSimpleMachine(soap* context, const char* hmac, const char* name, int rackID, const char* cpu, int cpus,
                          qmt__newMachineResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(rackID, kRack).present(name, "machine name").present(cpu, "CPU name").check();
    request.authorize(hmac, {QMPrivilege::MachineCreate});
    const char* arch = std::string_view(cpu).find("64") == std::string_view::npos ? "i386" : "x86_64";

    drawAddress(request, vmware_ethernet_addr_filter, creationFailed(name), [&](const std::string& mac) {
      request.underName("qmt__newMachine", [&] {
        response.id = registerMachine(request, {name, rackID, arch, cpu, cpus, mac}, parsePxeAddress(mac));
      });
      return response.id != kAddressTaken;
    });
  });
}
