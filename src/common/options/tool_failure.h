// How a command-line tool gives up. Its frame shows the text as it stands. A Poco application (tool_application.h)
// then ends with the failure's status; the small tools' frames end with 1 whatever it is.
#pragma once

#include <sysexits.h>

#include <stdexcept>
#include <string_view>

#include "common/text.h"

struct ToolFailure : std::runtime_error {
  /// Config is the usual one. A few failures have always ended with Software, and scripts may tell the two apart.
  enum class Status : int { Config = EX_CONFIG, Software = EX_SOFTWARE };

  /// The pieces are those of text::cat.
  explicit ToolFailure(const auto&... pieces) : ToolFailure(Status::Config, pieces...) {}
  explicit ToolFailure(Status status, const auto&... pieces) : runtime_error(text::cat(pieces...)), status(status) {}

  Status status;
};

/// The heading of some failures, which scripts may look for: it is how Poco shows an exception.
inline constexpr std::string_view kExceptionHeading = "Exception: ";
