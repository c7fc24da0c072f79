// Random Ethernet addresses within a vendor's block.
#pragma once

#include <array>

struct ethernet_addr_filter {
  std::array<unsigned char, 6> vendor_hw_addr;
  /// The bits that are set are the vendor's; the others are drawn.
  std::array<unsigned char, 6> vendor_hw_mask;
};

inline constexpr ethernet_addr_filter vmware_ethernet_addr_filter{{0x00, 0x50, 0x56, 0, 0, 0},
                                                                  {0xff, 0xff, 0xff, 0xc0, 0, 0}};
inline constexpr ethernet_addr_filter xen_ethernet_addr_filter{{0x00, 0x16, 0x3e, 0, 0, 0},
                                                               {0xff, 0xff, 0xff, 0xc0, 0, 0}};

/// Writes six bytes to `enaddr` and returns 0; or returns -1 with errno set.
int eth_mac_generate(const ethernet_addr_filter* f, unsigned char* enaddr);
