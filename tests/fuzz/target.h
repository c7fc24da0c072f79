// A fuzz target: a reader of outside bytes, and a few inputs to start from.
//
// scripts/fuzz links each target with libFuzzer (fuzzer.cpp). Any other build replays its seeds as a test (replay.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"

/// Reads the bytes as the programs would, and tells whether they made sense. It must not throw.
bool consume(const std::string& bytes);

/// Inputs that make sense.
std::vector<std::string> seeds();

/// For readers that want a path. It is the same file each time.
inline std::string fileWith(std::string_view bytes) {
  static const TemporaryFile file("fuzz");
  writeFile(file.path(), bytes, 0600);
  return file.path();
}
