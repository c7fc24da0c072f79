/*
 * Runs the daemon from its command line into an endless loop that receives an inventory, registers
 * it and acknowledges it. The start has a fixed order: the port, the unfinished registrations, the
 * virtual rack, and only then daemonReady(); a failure in one of these steps is told to the
 * starter and ends in EXIT_FAILURE. The loop works on one datagram at a time and answers only
 * where addToRepository() returns true, so that a node whose registration failed will report
 * again.
 */
#include "daemons/qmhinvd/qmhinvd.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/daemon.h"
#include "common/text.h"
#include "daemons/qmhinvd/connection.h"
#include "daemons/qmhinvd/inventory.h"
#include "daemons/qmhinvd/registrar.h"

namespace {

constexpr DaemonProfile kProfile{.name = "qmhinvd",
                                 .identity = "QMhinvd",
                                 .detachFailure = DaemonProfile::DetachFailure::Ignored,
                                 .logsStart = false};

constexpr std::string_view kAcknowledgement = "QMACK!";
/// A node that gets no answer sends its inventory again.
constexpr int kSendAttempts = 3;

/// What was read before a fault in the text still counts.
QMHinv readInventory(const std::string& datagram, const HinvFlags& flags) {
  // Declared outside the try, so that what parse() stored before it threw is still there to
  // return.
  QMHinv inventory(datagram, flags);
  try {
    inventory.parse();
  } catch (const std::exception&) {
    flags.log(LOG_INFO, text::cat("qmhinvd: failed to parse inventory '", datagram, '\''));
  }
  return inventory;
}

void acknowledge(const QMConnection& connection) {
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    // Success means that the datagram was sent, not that it arrived. After three failures the node
    // goes unanswered; when it reports again, its machine is found and acknowledged without being
    // stored twice.
    if (connection.sendData(kAcknowledgement)) return;
  }
}

/// Only once the port is bound, which no second qmhinvd of the installation can do, are the unfinished registrations
/// read.
std::optional<Registrar> openRegistrar(const HinvFlags& flags) {
  try {
    return std::optional<Registrar>(std::in_place, flags);
  } catch (const std::system_error& error) {
    const std::string message = text::cat("qmhinvd: cannot read the unfinished registrations: ", error.what());
    flags.log(LOG_CRIT, message + '\n');
    tellStarter(message);
    return std::nullopt;
  }
}

[[noreturn]] void inventoryLoop(QMConnection& connection, Registrar& registrar, const HinvFlags& flags) {
  for (;;) {
    const auto datagram = connection.receiveData();
    if (!datagram) continue;
    const QMHinv inventory = readInventory(*datagram, flags);
    // An inventory cut short by a fault can still be complete here, if the fault came after the
    // address, a processor and a device.
    if (!inventory.isComplete()) continue;
    if (flags.verbose) inventory.print();
    if (registrar.addToRepository(inventory)) acknowledge(connection);
  }
}

}  // namespace

int runInventoryDaemon(int argc, char** argv) {
  const DaemonOptions options = DaemonOptions::parse(argc, argv);
  startDaemon(kProfile, options);
  // In the foreground the messages go to standard error instead of syslog.
  const HinvFlags flags{.verbose = options.verbosity > 0, .useSyslog = options.detach};
  const auto failed = [&](std::string_view step) {
    const std::string message = text::cat(argv[0], ": ", step, "() failed!!");
    flags.log(LOG_CRIT, message + '\n');
    tellStarter(message);
    return EXIT_FAILURE;
  };

  QMConnection connection(flags);
  if (connection.init() != QMConnection::kReady) return failed("initConnection");
  std::optional<Registrar> registrar = openRegistrar(flags);
  if (!registrar) return EXIT_FAILURE;
  // Needed before the first inventory, as it finds the rack and the folder that every registration
  // uses. It returns 0 for success.
  if (registrar->initSOAP() != 0) return failed("initSOAP");
  daemonReady();
  inventoryLoop(connection, *registrar, flags);
}
