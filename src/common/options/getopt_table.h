// The command line of the getopt-style tools and daemons: a table of options, each with what it does.
//
//   const auto line = options::parse(argc, argv, {
//       {'d', {"db", "repository"}, options::store(database)},
//       {'v', {}, options::count(verbosity)},
//       {0, {"port"}, [&](const std::string& value) { port = parsePort(value); }},
//   });
//
// The rules are those of getopt_long, which also reports unknown options and missing values on standard error.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace options {

/// The action of an option that takes no value, and that of one that requires a value.
using Switch = std::function<void()>;
using Valued = std::function<void(const std::string&)>;

struct Option {
  /// 0 if the option has no short form.
  char letter;
  std::vector<const char*> names;
  std::variant<Switch, Valued> action;
};

struct CommandLine {
  std::vector<std::string> operands;
  /// Whether an option was unknown or lacked its value.
  bool faulty = false;
};

/// Runs the options' actions in command-line order. `onFault` runs right after getopt_long has reported a faulty
/// option; parsing goes on unless it throws. Like getopt_long, this moves the operands to the end of `argv`.
CommandLine parse(int argc, char** argv, const std::vector<Option>& table, const Switch& onFault = {});

inline Valued store(std::string& target) {
  return [&target](const std::string& value) { target = value; };
}
inline Switch set(bool& target, bool value = true) {
  return [&target, value] { target = value; };
}
inline Switch count(int& target) {
  return [&target] { ++target; };
}

}  // namespace options
