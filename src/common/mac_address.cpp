/*
 * Reads an address into six bytes, or gives nothing if a group fails.
 */
#include "common/mac_address.h"

#include "common/text.h"

std::optional<MacAddress> parseMacAddress(std::string_view mac) {
  MacAddress bytes{};
  const auto groups = text::split(mac, ':');
  if (groups.size() != bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = text::toNumber<unsigned char>(groups[i], 16);
    // The length check refuses "00a", whose value 10 would fit a byte.
    if (!byte || groups[i].size() > 2) return std::nullopt;
    bytes[i] = *byte;
  }
  return bytes;
}
