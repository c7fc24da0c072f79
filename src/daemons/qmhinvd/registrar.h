// Turns inventories into machines and their PCI devices, through qmrepod, in the rack "Newly Discovered Machines".
//
// The service takes one device at a time, and nothing is rolled back. So a registration is kept on disk until every
// device is stored (unfinished.h), and goes on when the node, which has had no answer, sends its inventory again,
// whichever qmhinvd it reaches: what the machine lacks of it is added then. A machine that was known before its node
// first reported gets no devices, so it is looked for by its name before a registration begins. What the file says of
// a registration may no longer hold when the node sends again (its machine deleted, given another address, or never
// the node's): so it goes on only with a machine that is in the folder "Active" and has the node's address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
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

  /// What the service says of the machine of an unfinished registration. Only its word that the machine is not the
  /// node's lets the registration go: a fault of another kind, such as one of qmhinvd's identity, or no answer tells
  /// nothing of the machine.
  enum class Standing { TheNodes, NotTheNodes, Untold };

  /// What the service tells of a machine; an id of 0 is none.
  struct Machine {
    int id = 0;
    std::string pxeAddress;
    /// As the service tells addresses apart.
    bool hasAddress(const std::string& mac) const { return text::equalsIgnoringCase(pxeAddress, mac); }
  };

  bool registerWhole(const QMHinv& inventory);
  bool addMachine(const QMHinv& inventory, Begun begun);
  bool addMissingDevices(const QMHinv& inventory, int machineID);
  bool addDevices(const QMHinv& inventory, int machineID, const std::vector<HinvPCIDev>& devices);
  /// The machine of that name in the folder "Active"; nothing if the service does not tell.
  std::optional<Machine> machineNamed(const std::string& name);
  /// Whether the machine is in the folder "Active" with the node's address. Drops the registration if the service
  /// says that it is not.
  Standing standingOf(int machineID, const std::string& mac);
  /// Forgets an unfinished registration that no longer holds, so that the node is taken as one that reports for the
  /// first time. `why` is what the service said.
  void drop(const std::string& mac, std::string_view why);
  /// Logs that the call failed, with what the service said.
  void logFailure(std::string_view call, int code, int status) const;

  HinvFlags flags_;
  RepoSession session_{hinvCallerIdentity()};
  int defaultVRackID_ = -1;
  int activeFolderID_ = -1;
  UnfinishedRegistrations unfinished_;
};
