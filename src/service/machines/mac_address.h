// MAC addresses as requests give them and as the service draws them. A text is stored as it was sent.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "libqmcgen/eth_gen.h"
#include "service/frame/request.h"

using MacAddress = std::array<unsigned char, 6>;

/// A client fault unless the whole text is six groups of one or two hexadecimal digits between colons. Nothing may
/// follow them, because the names of boot files are made of the text.
MacAddress parsePxeAddress(std::string_view mac);

/// Offers random addresses of the vendor's until `take` accepts one. If none can be drawn or none is accepted, that
/// is a server fault with the phrase `failed`.
void drawAddress(const Request& request, const ethernet_addr_filter& vendor, std::string_view failed,
                 const std::function<bool(const std::string& mac)>& take);
