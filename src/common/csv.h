// Comma-separated values, as reports and listings write them.
#pragma once

#include <string>
#include <string_view>

#include "common/text.h"

/// The value as it is, unless it would break its row: then in quotes, with its own quotes doubled.
inline std::string csvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  return text::cat('"', text::replaceAll(value, "\"", "\"\""), '"');
}
