#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"

namespace {

/// Makes us root of a user namespace, which may then have a network of its own.
void enterUserNamespace() {
  const std::pair<const char*, std::string> settings[] = {{"/proc/self/setgroups", "deny"},
                                                          {"/proc/self/uid_map", text::cat("0 ", ::geteuid(), " 1")},
                                                          {"/proc/self/gid_map", text::cat("0 ", ::getegid(), " 1")}};
  if (::unshare(CLONE_NEWUSER) != 0) throwSystemError("cannot make a user namespace");
  for (const auto& [file, value] : settings) FileDescriptor::open(file, O_WRONLY).write(value);
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) {
    enterUserNamespace();
    if (::unshare(CLONE_NEWNET) != 0) throwSystemError("cannot make a network namespace");
  }
  const FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq loopback{{"lo"}, {}};
  loopback.ifr_flags = IFF_UP;
  if (::ioctl(socket.get(), SIOCSIFFLAGS, &loopback) != 0) throwSystemError("cannot bring the loopback up");
}
