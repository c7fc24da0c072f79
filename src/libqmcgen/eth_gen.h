// Random Ethernet addresses within a vendor's block.
#pragma once

#include <array>

struct ethernet_addr_filter {
  std::array<unsigned char, 6> vendor_hw_addr;
  /// The bits that are set are the vendor's; the others are drawn.
  std::array<unsigned char, 6> vendor_hw_mask;
};

extern const ethernet_addr_filter vmware_ethernet_addr_filter;
extern const ethernet_addr_filter xen_ethernet_addr_filter;

/// Writes six bytes to `enaddr` and returns 0; or returns -1 with errno set.
int eth_mac_generate(const ethernet_addr_filter* f, unsigned char* enaddr);
