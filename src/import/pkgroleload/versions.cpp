#include "import/pkgroleload/versions.h"

#include <array>
#include <sstream>

#include "common/text.h"

namespace {

using Version = std::array<int, 3>;

/// The leading number, or 0.
int textToInt(const std::string& text) {
  int number = 0;
  std::istringstream(text) >> number;
  return number;
}

Version parseVersion(std::string_view version) {
  Version numbers{-1, -1, -1};
  const auto parts = text::split(version.substr(0, version.find('-')), '.');
  for (std::size_t i = 0; i < numbers.size() && i < parts.size(); ++i) numbers[i] = textToInt(parts[i]);
  return numbers;
}

}  // namespace

bool versionSatisfies(std::string_view left, std::string_view right, std::string_view relation) {
  if (left.empty()) return true;
  const auto order = parseVersion(left) <=> parseVersion(right);
  const char actual = std::is_eq(order) ? '=' : std::is_lt(order) ? '<' : '>';
  return relation.find(actual) != std::string_view::npos;
}
