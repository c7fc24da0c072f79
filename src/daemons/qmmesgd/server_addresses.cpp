// Where a node can reach this service: every IPv4 address of the host, whichever one the daemon listens on.
#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <memory>

#include "daemons/qmmesgd/handler.h"
#include "messageH.h"
#include "service/server/soap_daemon.h"

namespace {

std::vector<std::string> hostAddresses() {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(first, ::freeifaddrs);

  std::vector<std::string> addresses;
  for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    addresses.emplace_back(::inet_ntoa(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
  }
  return addresses;
}

}  // namespace

int qmt__getServerAddresses(soap* context, qmt__getServerAddressesResponse& response) {
  return handle(context, [&] {
    const std::vector<std::string> addresses = hostAddresses();
    if (addresses.empty()) return;
    t__ArrayOfServers& servers = response.result;
    servers.__size = static_cast<int>(addresses.size());
    servers.__ptr = soap_new_t__string(context, servers.__size);
    if (!servers.__ptr) throw std::bad_alloc();
    std::ranges::transform(addresses, servers.__ptr, [&](const std::string& address) {
      return soap_strdup(context, text::cat(address, ':', listeningPort()).c_str());
    });
  });
}
