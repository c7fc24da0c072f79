#include "libqmcgen/eth_gen.h"

#include <unistd.h>

const ethernet_addr_filter vmware_ethernet_addr_filter{{0x00, 0x50, 0x56, 0, 0, 0}, {0xff, 0xff, 0xff, 0xc0, 0, 0}};
const ethernet_addr_filter xen_ethernet_addr_filter{{0x00, 0x16, 0x3e, 0, 0, 0}, {0xff, 0xff, 0xff, 0xc0, 0, 0}};

int eth_mac_generate(const ethernet_addr_filter* f, unsigned char* enaddr) {
  decltype(f->vendor_hw_addr) drawn;
  if (::getentropy(drawn.data(), drawn.size()) != 0) return -1;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    enaddr[i] = (drawn[i] & ~f->vendor_hw_mask[i]) | (f->vendor_hw_addr[i] & f->vendor_hw_mask[i]);
  }
  return 0;
}
