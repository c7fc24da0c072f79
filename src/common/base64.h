// Base64, read leniently: whatever is not of its alphabet is passed over.
#pragma once

#include <string>
#include <string_view>

std::string decodeBase64(std::string_view coded);
