/*
 * Stores network interfaces and keeps their MAC addresses comparable. New addresses are brought to
 * lower case on their way into an object, while lookups ignore case, so that rows in capitals are
 * found as well. An interface is loaded by its id, its address or both, and the checks compare it
 * with its machine's other interfaces and then with the whole table.
 */
#include "libqmrepo/machines/interfaces.h"

#include <utility>

#include "common/text.h"
#include "libqmrepo/machines/machines.h"

const RecordType<QMInterface> QMInterface::kType{
    .table = {"interfaces",
              {{"id", &QMInterface::id_},
               {"machine", &QMInterface::machine_id_},
               {"mac_addr", &QMInterface::mac_addr_},
               {"ip_addr", &QMInterface::ip_addr_},
               {"name", &QMInterface::name_},
               {"flags", &QMInterface::flags_},
               {"lmd", &QMInterface::lmd_}}},
    .statements = {.load = QM_STMT_getInterface, .insert = QM_STMT_newInterface, .update = QM_STMT_setInterface},
    .loading = {.prefix = "11QMInterface: getFromDatabase",
                .noMatch = "No such ID or MAC address.",
                .ambiguous = "id and MAC address do not match the same entry.",
                .multiple = "ERROR!  Multiple entries for same MAC address!",
                .statementPrefix = "11QMInterface:getFromDatabase"},
    .pushing = {.noNewID = "Unable to get new interface id, entry not created"},
};

QMInterface::QMInterface(Repo* repo, int id) : Record(repo, id) { tryLoad(); }

namespace {

/// SQLite folds ASCII letters only, which is all that an address has.
constexpr std::string_view kSameAddress = "mac_addr = ? COLLATE NOCASE";

}  // namespace

std::string normalMacAddress(std::string_view mac) { return text::lower(mac); }

bool sameMacAddress(std::string_view one, std::string_view other) { return text::equalsIgnoringCase(one, other); }

// The address is set before the lookup, which takes its condition from it.
QMInterface::QMInterface(Repo* repo, std::string_view mac) : Record(repo), mac_addr_(normalMacAddress(mac)) {
  tryLoad();
}

QMInterface::QMInterface(Repo* repo, int machineID, std::string_view mac, std::string ip, std::string name)
    : Record(repo),
      machine_id_(machineID),
      mac_addr_(normalMacAddress(mac)),
      ip_addr_(std::move(ip)),
      name_(std::move(name)) {}

void QMInterface::getInterfaces(Repo* repo, const QMMachineInfo& machine, std::vector<QMInterface>& interfaces) {
  list(repo, "getInterfaces", QM_STMT_getInterfaces, Where("machine = ?", machine.getID()), interfaces);
}

void QMInterface::removeFromDatabase() {
  // Deletion goes by the id alone; a MAC address is not enough, although it suffices for loading.
  if (id_ == -1) throw QMRepoException("removeFromDatabase: need ID for QMInterface object.");
  removeRow(QM_STMT_removeInterface);
}

void QMInterface::load() {
  demand(isStored() || !mac_addr_.empty(), loadFailure("need ID or MAC address for interface."));
  // The query returns rows that fit at least one key, and the function marks those that fit only
  // one of two given keys. With id 5 and an address that row 9 holds, both rows are marked, as
  // neither has both. With a single key given, no row is marked.
  loadOnly(Where(text::cat("id = ? OR ", kSameAddress), id_, mac_addr_), [&](const QMInterface& row) {
    return isStored() && !mac_addr_.empty() && (row.id_ != id_ || !sameMacAddress(row.mac_addr_, mac_addr_));
  });
}

void QMInterface::check() const {
  const QMMachineInfo machine(repo_, machine_id_);
  // An id of 0 or below stands for no machine and passes; a positive one must belong to a stored
  // machine.
  demand<QMInvalidKeyException>(machine.isUpToDate() || !libqmrepoValidRecordId(machine_id_),
                                text::cat("Invariant failed - invalid machine ID ", machine_id_, '.'));
  demand(!mac_addr_.empty(), "Invariant failed - MAC address missing.");
  demand(!name_.empty(), "Invariant failed - interface name is missing.");

  const auto duplicate = [this](std::string_view what, std::string_view value) {
    return text::cat("Invariant failed - duplicate ", what, " '", value, "' for machine id ", machine_id_);
  };
  std::vector<QMInterface> siblings;
  machine.getInterfaces(siblings);
  for (const QMInterface& other : siblings) {
    // A stored interface meets its own row here, which must not count as a duplicate. A new one
    // has id -1, equals no row and is compared with all of them.
    if (other.id_ == id_) continue;
    demand<QMDuplicateKeyException>(other.name_ != name_, duplicate("interface name", name_));
    // Several interfaces of a machine may be without an IP address, so the empty text is exempt.
    demand<QMDuplicateKeyException>(ip_addr_.empty() || other.ip_addr_ != ip_addr_,
                                    duplicate("interface IP", ip_addr_));
  }
  // Looks beyond the machine, unlike the loop, and ignores case, so an address stored in capitals
  // counts as the same.
  demandUnique(Where(kSameAddress, mac_addr_), duplicate("MAC address", mac_addr_));
}
