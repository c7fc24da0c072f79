// The commands of qmsh. A command is one row, from which its parsing and its help both come:
//
//     int addUserCommand(ShellSession& session, const AuthOptionData& options) { ... return 0; }
//
//     const CommandGroup<AuthOptionData> kCommands = {
//         {.verb = "add", .noun = "user", .options = {kUser.required()},
//          .help = {.lines = {"Add a new user to the Dizedared environment."}}, .run = addUserCommand},
//     };
//
// Defining the group, at the end of its file, is all that it takes to enter its rows into the table. Where a command
// stands in the table and in the help is the one list of command_order.cpp.
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/frame/options.h"
#include "shell/frame/session.h"

/// A command line as it was typed, so the verb and the noun may be abbreviated.
struct CommandLine {
  std::string verb;
  std::string noun;
  std::vector<std::string> words;
};

/// What `qmsh help` says of a command below its options.
struct CommandHelp {
  /// The place among the commands of one topic, from 1. A command without a rank has no help. Registration takes it
  /// from the list of commands.
  int rank = 0;
  int indent = 8;
  std::vector<std::string> lines = {};
  /// Prints, after the lines, what has to be computed or fetched.
  std::function<void()> more = {};
  /// A further topic word that stands for this command, as its verb and as its noun.
  std::string_view alias = {};
};

struct CommandEntry {
  std::string_view verb;
  std::string_view noun;
  /// The place in the table, which decides between the commands that an abbreviation fits. Registration takes it from
  /// the list of commands.
  int order = 0;
  std::vector<OptionSyntax> options = {};
  CommandHelp help = {};
  /// Returns the exit status.
  std::function<int(const CommandLine&)> run;
};

/// Gives the command its places. Throws std::logic_error if it brings places of its own, or the list has none for it.
void registerCommand(CommandEntry entry);

/// Every command, by its order.
const std::vector<CommandEntry>& commandTable();

/// Whether the typed word is the command word, or its first three letters or more.
bool abbreviationMatches(std::string_view commandWord, std::string_view typedWord);

/// Runs the command that the arguments name, reports what it throws, and returns the exit status.
int runShell(std::vector<std::string> arguments);

/// The option record of commands that take no options.
struct NoOptions {};

/// A command whose options fill a `Data`.
template <class Data>
struct CommandRow {
  std::string_view verb;
  std::string_view noun;
  /// In the order of the help.
  std::vector<Option<Data>> options;
  /// A command without options ignores further words, unless it says this.
  bool refusesWords = false;
  CommandHelp help = {};
  /// Runs before the options are read: fetches what they are checked against.
  std::function<void(ShellSession&, Data&)> prepare = {};
  /// Returns the exit status, or ends through `fail` or a failed call.
  std::function<int(ShellSession&, const Data&)> run;
  /// The options of the group's other commands that this one lacks, where the group makes them no abbreviations here.
  std::vector<std::string> optionsElsewhere = {};

  int operator()(const CommandLine& line) const {
    ShellSession session;
    Data data;
    if (prepare) prepare(session, data);
    if (!options.empty() || refusesWords) processOptions(options, line.words, data, optionsElsewhere);
    return session.exitStatus(run(session, data));
  }
};

/// Whether a command's option may be abbreviated to the whole name of an option that only the group's other commands
/// have. Most groups allow it: `update permissions` reads `--permission`, which `update recipe` takes, as its
/// `--permissions`. A group whose object is named by one option and chosen by another that begins alike refuses it,
/// since there a name would be read as the number that chooses another object.
enum class NeighbourNames { AreAbbreviations, AreRefused };

template <class Data, NeighbourNames neighbourNames = NeighbourNames::AreAbbreviations>
struct CommandGroup {
  CommandGroup(std::initializer_list<CommandRow<Data>> rows) {
    std::set<std::string> groupOptions;
    if constexpr (neighbourNames == NeighbourNames::AreRefused) {
      for (const auto& row : rows) groupOptions.merge(namesOf(row.options));
    }
    for (CommandRow<Data> row : rows) {
      std::ranges::set_difference(groupOptions, namesOf(row.options), std::back_inserter(row.optionsElsewhere));
      // The members are initialised in order, so the row is moved only after its syntax and help are copied.
      registerCommand({row.verb, row.noun, 0, syntaxOf(row.options), row.help, std::move(row)});
    }
  }

 private:
  static std::set<std::string> namesOf(const std::vector<Option<Data>>& options) {
    std::set<std::string> names;
    for (const auto& option : options) names.insert(option.syntax().name);
    return names;
  }
};
