// A program's options as rows of data, each with what to do with its value.
//
//     {"input-file", "I", "Input file path name", "FILE", option::regularFile(inputFile), OptionUse::Required},
//     {"verbose", "v", "Generate verbose output", "", option::flag(verbose)},
//
// Handlers run in command-line order, and refuse a value by throwing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Poco::Util {
class OptionSet;
}

/// Receives the option's full name, however it was typed, and its value.
using OptionHandler = std::function<void(const std::string& name, const std::string& value)>;

enum class OptionUse { Optional, Required, Repeatable };

struct OptionRow {
  std::string name;
  std::string shortName;
  std::string description;
  /// What the help calls the value. Empty for an option that takes none.
  std::string argument;
  OptionHandler handler;
  OptionUse use = OptionUse::Optional;
};

using OptionTable = std::vector<OptionRow>;

/// Adds the rows in their order, each with its handler as its callback.
void addOptions(Poco::Util::OptionSet& options, const OptionTable& table);

/// Throws Poco::Util::InvalidArgumentException.
[[noreturn]] void refuseOption(const std::string& why);

void requireNonEmptyOption(const std::string& name, const std::string& value);

/// " option --NAME specifies an invalid KIND (REASON)."
std::string invalidPathText(const std::string& name, const std::string& kind, const std::string& reason);

/// Whether the path, with links followed, is of that kind. If not, `reason` says why.
bool checkRegularFile(const std::string& path, std::string& reason);
bool checkDirectory(const std::string& path, std::string& reason);

/// The usual handlers. Each stores into its target, which must outlive it.
namespace option {

OptionHandler flag(bool& target);
OptionHandler anyText(std::string& target);
OptionHandler nonEmpty(std::string& target);
/// Decimal, hexadecimal or octal, as in C. What follows the number is ignored.
OptionHandler positiveInteger(int& target);
OptionHandler regularFile(std::string& target);
OptionHandler directory(std::string& target);

/// One handler after the other.
OptionHandler both(OptionHandler first, OptionHandler second);

}  // namespace option
