// MAC addresses as requests give them and as the service draws them. A text is stored as it was sent.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/mac_address.h"
#include "libqmcgen/eth_gen.h"
#include "service/frame/request.h"

/// A client fault unless the text is an address (parseMacAddress).
MacAddress parsePxeAddress(std::string_view mac);

/// Offers random addresses of the vendor's until `take` accepts one. If none can be drawn or none is accepted, that
/// is a server fault with the phrase `failed`.
void drawAddress(const Request& request, const ethernet_addr_filter& vendor, std::string_view failed,
                 const std::function<bool(const std::string& mac)>& take);
