#include "libqmcgen/eth_gen.h"

#include <unistd.h>

int eth_mac_generate(const ethernet_addr_filter* f, unsigned char* enaddr) {
  decltype(f->vendor_hw_addr) drawn;
  if (::getentropy(drawn.data(), drawn.size()) != 0) return -1;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    enaddr[i] = (drawn[i] & ~f->vendor_hw_mask[i]) | (f->vendor_hw_addr[i] & f->vendor_hw_mask[i]);
  }
  return 0;
}
