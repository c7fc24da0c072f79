#include "service/machines/mac_address.h"

#include <cerrno>
#include <cstring>

namespace {

/// A vendor's block has four million addresses, so this many refusals are no matter of chance.
constexpr int kMaxDraws = 100;

}  // namespace

MacAddress parsePxeAddress(std::string_view mac) {
  const auto address = parseMacAddress(mac);
  checkArgument(address.has_value(), "Invalid (malformed) PXE ethernet address.");
  return *address;
}

void drawAddress(const Request& request, const ethernet_addr_filter& vendor, std::string_view failed,
                 const std::function<bool(const std::string& mac)>& take) {
  const auto noAddress = [&](std::string_view reason) {
    request.logFailure(failed, reason);
    return serverFault(failed, "Unable to generate a hardware address.");
  };
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    MacAddress b{};
    if (eth_mac_generate(&vendor, b.data()) != 0) throw noAddress(std::strerror(errno));
    if (take(text::format("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]))) return;
  }
  throw noAddress(text::cat(kMaxDraws, " addresses were refused"));
}
