#include "shell/help/help.h"

#include <algorithm>

#include "shell/frame/command.h"
#include "shell/frame/output.h"

namespace {

constexpr std::size_t kLineWidth = 75;
constexpr std::size_t kOptionIndent = 8;
constexpr std::size_t kContinuationIndent = 10;
constexpr auto kNowhere = std::string::npos;

/// The blank at which a long line breaks, if there is one.
std::size_t breakOf(const std::string& line) {
  if (line[kLineWidth] == ' ') return kLineWidth;
  const std::size_t blank = line.rfind(' ', kLineWidth);
  const std::size_t wordEnd = blank == kNowhere ? kNowhere : line.find_last_not_of(' ', blank);
  return wordEnd == kNowhere ? line.find(' ', kLineWidth) : wordEnd + 1;
}

std::string optionLine(const OptionSyntax& option) {
  std::string usage = "--" + option.name;
  std::string_view phrase = "  ";
  if (option.value == OptionSyntax::Value::Required) {
    usage += "=<value>";
    phrase = "   where <value> must be a ";
  } else if (option.value == OptionSyntax::Value::Optional) {
    usage += "[=<value>]";
    phrase = "   where <value> is optional but if present must be a ";
  }
  if (!option.required) usage = text::cat('[', usage, ']');
  return text::cat(std::string(kOptionIndent, ' '), usage, phrase, option.description);
}

void printCommandUsage(const CommandEntry& command) {
  printLine("qmsh ", command.verb, ' ', command.noun);
  for (const OptionSyntax& option : command.options) {
    if (!option.unlisted) printHelpLines(0, wrapOptionLine(optionLine(option)));
  }
}

void printCommandHelp(const CommandEntry& command) {
  printCommandUsage(command);
  printHelpLines(command.help.indent, command.help.lines);
  if (command.help.more) command.help.more();
}

/// A topic is a verb and a noun, or either alone.
bool helpTopicMatches(std::string_view first, std::string_view second, std::string_view verb, std::string_view noun) {
  if (second.empty()) return abbreviationMatches(verb, first) || abbreviationMatches(noun, first);
  return abbreviationMatches(verb, first) && abbreviationMatches(noun, second);
}

std::vector<const CommandEntry*> commandsOfTopic(std::string_view first, std::string_view second) {
  std::vector<const CommandEntry*> commands;
  for (const CommandEntry& command : commandTable()) {
    const CommandHelp& help = command.help;
    if (help.rank > 0 && (helpTopicMatches(first, second, command.verb, command.noun) ||
                          helpTopicMatches(first, second, help.alias, help.alias))) {
      commands.push_back(&command);
    }
  }
  std::ranges::sort(commands, {}, [](const CommandEntry* command) { return command->help.rank; });
  return commands;
}

void printCommandList() {
  printLine("The available ", commandTable().size(), " basic commands are:");
  for (const CommandEntry& command : commandTable()) printLine("qmsh ", command.verb, ' ', command.noun);
  printLine("--- ");
}

int helpCommand(const CommandLine& line) {
  if (line.noun.empty() || line.noun == "all") {
    printCommandList();
    return 0;
  }
  const std::string second = line.words.empty() ? "" : line.words.front();
  const auto commands = commandsOfTopic(line.noun, second);
  for (const CommandEntry* command : commands) printCommandHelp(*command);
  if (commands.empty()) printLine("Sorry, no help found for qmsh ", line.verb, ' ', line.noun, ' ', second);
  return 0;
}

/// Its words are a topic, not options, and it needs no session: so it is no row of a group.
const struct HelpRegistration {
  HelpRegistration() { registerCommand({.verb = "help", .noun = "", .run = helpCommand}); }
} kHelp;

}  // namespace

std::vector<std::string> wrapOptionLine(std::string line) {
  std::vector<std::string> lines;
  while (line.size() > kLineWidth) {
    const std::size_t blank = breakOf(line);
    if (blank == kNowhere) break;
    lines.push_back(line.substr(0, blank + 1));
    const std::size_t rest = line.find_first_not_of(' ', blank);
    if (rest == kNowhere) return lines;
    line.replace(0, rest, kContinuationIndent, ' ');
  }
  lines.push_back(line);
  return lines;
}
