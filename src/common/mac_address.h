// MAC addresses in the text form that machines are registered with.
#pragma once

#include <array>
#include <optional>
#include <string_view>

using MacAddress = std::array<unsigned char, 6>;

/// The address if the whole text is six groups of one or two hexadecimal digits between colons, in either case.
/// Nothing may follow them, because the names of boot files are made of the text.
std::optional<MacAddress> parseMacAddress(std::string_view mac);
