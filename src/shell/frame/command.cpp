#include "shell/frame/command.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "shell/frame/command_order.h"
#include "shell/frame/output.h"

namespace {

constexpr std::size_t kShortestAbbreviation = 3;
constexpr std::string_view kHelpVerb = "help";

/// Groups register before `main`, in no certain order, so the table is made on first use.
std::vector<CommandEntry>& entries() {
  static std::vector<CommandEntry> table;
  return table;
}

CommandLine toCommandLine(std::vector<std::string> arguments) {
  if (arguments.size() < 2) arguments.resize(2);
  if (arguments[0].empty()) arguments[0] = kHelpVerb;
  return {arguments[0], arguments[1], {arguments.begin() + 2, arguments.end()}};
}

bool names(const CommandLine& line, const CommandEntry& entry) {
  if (line.verb == kHelpVerb) return entry.verb == kHelpVerb;  // Its "noun" is the topic.
  return abbreviationMatches(entry.verb, line.verb) && abbreviationMatches(entry.noun, line.noun);
}

int dispatch(const CommandLine& line) {
  for (const CommandEntry& entry : commandTable()) {
    if (names(line, entry)) return entry.run(line);
  }
  fail("Not yet implemented (unknown command): qmsh ", line.verb, ' ', line.noun);
}

}  // namespace

void registerCommand(CommandEntry entry) {
  if (entry.order != 0 || entry.help.rank != 0) throw std::logic_error("a command takes its places from the list");
  const CommandPlace listed = placeOf(entry.verb, entry.noun);
  entry.order = listed.order;
  entry.help.rank = listed.rank;
  const auto place = std::ranges::upper_bound(entries(), entry.order, {}, &CommandEntry::order);
  entries().insert(place, std::move(entry));
}

const std::vector<CommandEntry>& commandTable() { return entries(); }

bool abbreviationMatches(std::string_view commandWord, std::string_view typedWord) {
  return typedWord == commandWord || (typedWord.size() >= kShortestAbbreviation && commandWord.starts_with(typedWord));
}

int runShell(std::vector<std::string> arguments) {
  try {
    const int status = dispatch(toCommandLine(std::move(arguments)));
    if (printedOutputLost()) fail("qmsh: cannot write to standard output");
    return status;
  } catch (const CommandFailure& failure) {
    failure.report();
    return failure.status;
  } catch (const Poco::Exception& error) {
    printError(error.displayText());
  } catch (const std::exception& error) {
    printError("qmsh: ", error.what());
  }
  return 1;
}
