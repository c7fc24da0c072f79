#include "common/options/getopt_table.h"

#include <getopt.h>

#include <map>

namespace options {
namespace {

/// Options without a letter are told apart by codes that no character has.
constexpr int kFirstLongOnlyCode = 256;

/// A table in the form that getopt_long reads.
struct Syntax {
  std::string letters;
  std::vector<option> names;
  std::map<int, const Option*> byCode;
};

Syntax syntaxOf(const std::vector<Option>& table) {
  Syntax syntax;
  int nextCode = kFirstLongOnlyCode;
  for (const Option& row : table) {
    const bool valued = std::holds_alternative<Valued>(row.action);
    const int code = row.letter ? row.letter : nextCode++;
    syntax.byCode[code] = &row;
    if (row.letter) syntax.letters.append(1, row.letter).append(valued ? ":" : "");
    for (const char* name : row.names)
      syntax.names.push_back({name, valued ? required_argument : no_argument, nullptr, code});
  }
  syntax.names.push_back({});
  return syntax;
}

}  // namespace

CommandLine parse(int argc, char** argv, const std::vector<Option>& table, const Switch& onFault) {
  const Syntax syntax = syntaxOf(table);
  CommandLine line;
  optind = 0;  // Makes getopt_long forget any earlier command line.
  for (int code; (code = getopt_long(argc, argv, syntax.letters.c_str(), syntax.names.data(), nullptr)) != -1;) {
    const auto found = syntax.byCode.find(code);
    if (found == syntax.byCode.end()) {
      line.faulty = true;
      if (onFault) onFault();
    } else if (const auto* valued = std::get_if<Valued>(&found->second->action)) {
      (*valued)(optarg);
    } else {
      std::get<Switch>(found->second->action)();
    }
  }
  line.operands.assign(argv + optind, argv + argc);
  return line;
}

}  // namespace options
