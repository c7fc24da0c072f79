/*
 * Moves the MAC and IP addresses from four columns of machines into rows of a new interfaces
 * table, and leaves two interface ids in each machine instead. The order matters: the table and
 * the id columns come first, then each machine is converted, and the old columns are dropped last
 * because the addresses are read from them.
 */
#include <iostream>

#include "libqmrepo/machines/interfaces.h"
#include "libqmrepo/sqlite/query.h"
#include "upgrade/changes.h"

namespace {

struct Address {
  std::string mac;
  std::string ip;
};

struct OldMachine {
  int id = -1;
  Address pxe;
  Address bmc;
};

OldMachine readOldMachine(Stmt& row) {
  OldMachine machine;
  // The targets stand in the order of the columns in the SELECT of moveAddressesToInterfaces.
  // Change both together.
  row.collectInto(machine.id, machine.pxe.mac, machine.pxe.ip, machine.bmc.mac, machine.bmc.ip);
  return machine;
}

/// The id of a new interface, or of the one that has the address already.
int interfaceFor(Repo* repo, int machine, const Address& address) {
  QMInterface interface(repo, machine, address.mac, address.ip, address.mac);
  try {
    checkAndPush(interface);
  } catch (const QMDuplicateKeyException&) {
    interface.getFromDatabase();
  }
  return interface.getID();
}

void convertMachine(const QuerySite& site, const OldMachine& machine) {
  // If the first interface is stored and the second fails, the row gets the first id and -1. If
  // the first fails, both are -1.
  int pxe = -1, bmc = -1;
  try {
    pxe = interfaceFor(site.repo, machine.id, machine.pxe);
    // Without a second MAC address both columns share one interface: if the first got id 7, the
    // machine ends with 7 and 7.
    bmc = machine.bmc.mac.empty() ? pxe : interfaceFor(site.repo, machine.id, machine.bmc);
  } catch (const QMClassException& error) {
    // Only a fault in the data is passed over. After any other, dropping the old columns would lose good addresses.
    std::cerr << "Warning: unable to convert interfaces for machine id " << machine.id << '\n'
              << error.message() << '\n';
  }
  query(site, "UPDATE machines SET pxe_if = ?, bmc_if = ? WHERE id = ?", pxe, bmc, machine.id).execute();
}

}  // namespace

Change moveAddressesToInterfaces() {
  const auto apply = [](const UpdateContext& context) {
    applyAction(context.repo, createTable("interfaces",
                                          "machine INTEGER, mac_addr VARCHAR(32), ip_addr VARCHAR(20), "
                                          "name VARCHAR(20), flags INTEGER DEFAULT 0, lmd INTEGER"));
    applyAction(context.repo, "ALTER TABLE machines ADD pxe_if INTEGER DEFAULT -1");
    applyAction(context.repo, "ALTER TABLE machines ADD bmc_if INTEGER DEFAULT -1");

    const QuerySite site(context.repo, context.name("Apply: "));
    // All rows are in memory before the loop starts to update the same table.
    const auto machines =
        query(site, "SELECT id, pxe_eth_addr, pxe_ip_addr, bmc_eth_addr, bmc_ip_addr FROM machines ORDER BY id")
            .all(readOldMachine);
    for (const auto& machine : machines) convertMachine(site, machine);

    for (const char* column : {"pxe_eth_addr", "pxe_ip_addr", "bmc_eth_addr", "bmc_ip_addr"}) {
      applyAction(context.repo, text::cat("ALTER TABLE machines DROP ", column));
    }
  };
  return {compiles("SELECT id FROM interfaces"), apply, {"machines"}};
}
