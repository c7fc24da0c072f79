// How a command-line tool gives up. Its frame shows the text as it stands. A Poco application (tool_application.h)
// then ends with the failure's status; the small tools' frames end with 1 whatever it is.
#pragma once

#include <sysexits.h>

#include <stdexcept>
#include <string_view>

#include "common/text.h"

struct ToolFailure : std::runtime_error {
  enum class Status : int {
    /// The tool could not do what it was given to do: the usual case.
    Config = EX_CONFIG,
    /// The tool was let down where it had no reason to expect it, such as by the repository in mid-run.
    Software = EX_SOFTWARE,
  };

  /// The pieces are those of text::cat.
  explicit ToolFailure(const auto&... pieces) : ToolFailure(Status::Config, pieces...) {}
  explicit ToolFailure(Status status, const auto&... pieces) : runtime_error(text::cat(pieces...)), status(status) {}

  Status status;
};

/// The heading of some failures, which scripts may look for: it is how Poco shows an exception.
inline constexpr std::string_view kExceptionHeading = "Exception: ";
