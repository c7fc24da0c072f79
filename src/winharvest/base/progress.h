// What the harvester says while it works.
#pragma once

#include <iostream>
#include <string_view>

#include "common/text.h"

inline void print(const auto&... pieces) { std::cout << text::cat(pieces...) << std::flush; }

struct Progress {
  bool verbose = false;

  /// Printed in a verbose run only.
  void say(const auto&... pieces) const {
    if (verbose) print(pieces...);
  }

  /// The same, on standard error.
  void warn(const auto&... pieces) const {
    if (verbose) std::cerr << text::cat(pieces...);
  }

  /// In a verbose run, a line that overwrites the one before it on a terminal.
  void status(const auto&... pieces) const { say("\r ", pieces..., "...             "); }

  /// Like `status`, but a quiet run shows a dot.
  void step(const auto&... pieces) const { verbose ? status(pieces...) : print('.'); }
};

/// For a failure that ends the run with status 1, now or later.
inline void reportFailure(std::string_view reason) { std::cerr << text::cat("Winharvest: ", reason, ".\n"); }
