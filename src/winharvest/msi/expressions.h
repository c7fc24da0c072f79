// The two small languages in the tables of a package: conditions, and texts with references in brackets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// Gives the value of a name, with any sign such as "#" or "$" still in front of it; empty if it has none.
using NameLookup = std::function<std::string(const std::string& name)>;

/// Nothing for a condition that is empty or malformed.
std::optional<bool> evaluateCondition(std::string_view condition, const NameLookup& valueOf);

/// Replaces [name], also nested; [\c] becomes that character and [~] a NUL. Braces around references vanish, and take
/// their whole content with them if a reference is empty.
std::string formatText(std::string_view text, const NameLookup& valueOf);
