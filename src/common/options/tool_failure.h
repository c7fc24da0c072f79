// How a command-line tool gives up. Its frame shows the text as it stands, and ends with the tool's failure status.
#pragma once

#include <stdexcept>

#include "common/text.h"

struct ToolFailure : std::runtime_error {
  /// The pieces are those of text::cat.
  explicit ToolFailure(const auto&... pieces) : runtime_error(text::cat(pieces...)) {}
};
