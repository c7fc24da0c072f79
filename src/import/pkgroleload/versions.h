// The comparison of package versions by their first three numbers.
#pragma once

#include <string_view>

/// Whether `left` stands to `right` in one of the relations "<", "=" and ">" that `relation` holds. An empty `left`
/// always does. What follows a "-" is ignored, and a missing number is less than 0.
bool versionSatisfies(std::string_view left, std::string_view right, std::string_view relation);
