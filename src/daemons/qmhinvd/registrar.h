// Turns inventories into machines and their PCI devices, through qmrepod, in the rack "Newly Discovered Machines".
//
// The service takes one device at a time, and nothing is rolled back. So a registration is kept on disk until every
// device is stored (unfinished.h), and goes on when the node, which has had no answer, sends its inventory again,
// whichever qmhinvd it reaches: what the machine lacks of it is added then. A machine that was known before its node
// first reported gets no devices, so it is looked for by its name before a registration begins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemons/qmhinvd/inventory.h"
#include "daemons/qmhinvd/unfinished.h"
#include "service/client/repo_session.h"

/// The built-in owner user, who needs no privilege for any of this.
inline std::string hinvCallerIdentity() { return "quillmor/users"; }

class Registrar {
 public:
  /// Reads the registrations that an earlier qmhinvd left unfinished; throws std::system_error if it cannot.
  explicit Registrar(const HinvFlags& flags);

  /// Looks the rack up, once for the daemon's life. Returns 0, or 1 if it cannot be found.
  int initSOAP();

  /// Whether the machine of a complete inventory is registered now with all its devices, or was known before.
  bool addToRepository(const QMHinv& inventory);

 private:
  /// Who sent the newMachine of an unfinished registration whose machine is not known yet.
  enum class Begun { Now, Earlier };

  bool registerWhole(const QMHinv& inventory);
  bool addMachine(const QMHinv& inventory, Begun begun);
  bool addMissingDevices(const QMHinv& inventory, int machineID);
  bool addDevices(const QMHinv& inventory, int machineID, const std::vector<HinvPCIDev>& devices);
  /// The id of the machine of that name in the folder "Active", or 0; nothing if the service does not tell.
  std::optional<int> machineNamed(const std::string& name);

  HinvFlags flags_;
  RepoSession session_{hinvCallerIdentity()};
  int defaultVRackID_ = -1;
  int activeFolderID_ = -1;
  UnfinishedRegistrations unfinished_;
};
