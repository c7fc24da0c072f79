/*
 * Gives the process a new network namespace and sets up its interfaces with one batch of ip
 * commands. It first tries with the rights it has, and makes a user namespace only when that is
 * refused.
 */
#include "private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <stdexcept>

#include "common/files.h"
#include "common/process.h"
#include "common/text.h"
#include "support/root.h"

namespace {

/// Makes us root of a user namespace, which may then have a network of its own.
void enterUserNamespace() {
  // The IDs are read before unshare(), since afterwards they show as the overflow ID until a map
  // is written. User 1000 gives "0 1000 1": root inside is 1000 outside. Without privileges, the
  // kernel accepts gid_map only once setgroups is denied, hence the order.
  const std::pair<const char*, std::string> settings[] = {{"/proc/self/setgroups", "deny"},
                                                          {"/proc/self/uid_map", text::cat("0 ", ::geteuid(), " 1")},
                                                          {"/proc/self/gid_map", text::cat("0 ", ::getegid(), " 1")}};
  if (::unshare(CLONE_NEWUSER) != 0) throwSystemError("cannot make a user namespace");
  for (const auto& [file, value] : settings) FileDescriptor::open(file, O_WRONLY).write(value);
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    // On this return the process is still in its old network.
    if (!requireUserNamespaceHere("A network of the test's own")) return;
    enterUserNamespace();
    if (::unshare(CLONE_NEWNET) != 0) throwSystemError("cannot make a network namespace");
  }
  const Captured result = capture({{"ip", "-batch", "-"}},
                                  "link set lo up\n"
                                  "link add nodes type veth\n"
                                  "address add 192.0.2.1/24 dev nodes\n"
                                  "link set nodes up\n");
  if (result.status != 0) throw std::runtime_error(result.errors);
}
