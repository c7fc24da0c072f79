// Turns inventories into machines and their PCI devices, through qmrepod, in the rack "Newly Discovered Machines".
//
// The service takes one device at a time, and nothing is rolled back. So a registration that breaks off is remembered,
// and goes on when the node, which has had no answer, sends its inventory again.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "daemons/qmhinvd/inventory.h"
#include "service/client/repo_session.h"

/// The built-in owner user, who needs no privilege for any of this.
inline std::string hinvCallerIdentity() { return "quillmor/users"; }

class Registrar {
 public:
  explicit Registrar(const HinvFlags& flags) : flags_(flags) {}

  /// Looks the rack up, once for the daemon's life. Returns 0, or 1 if it cannot be found.
  int initSOAP();

  /// Whether the machine of a complete inventory is registered now, or was before.
  bool addToRepository(const QMHinv& inventory);

 private:
  struct Progress {
    int machineID;
    std::size_t nextDevice = 0;
  };

  bool addMachine(const QMHinv& inventory);
  bool addMissingDevices(const QMHinv& inventory);

  HinvFlags flags_;
  RepoSession session_{hinvCallerIdentity()};
  int defaultVRackID_ = -1;
  /// By MAC address.
  std::map<std::string, Progress> unfinished_;
};
