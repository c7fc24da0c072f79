// What the commands on UCI tables, components and types share.
//
// Tables and components are named by id or, if they are public, by name; the service does the looking up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace QmshUci {

/// An id is -1 unless it was given.
struct UciOptionData {
  int tableId = -1;
  int componentId = -1;
  int beforeId = -1;
  int typeId = -1;
  std::string tableName;
  std::string componentName;
  std::string beforeName;
  std::string typeName;
  std::string displayText;
  int folderId = -1;
  int componentTypeId = -1;
  int parentId = -1;
  int settingKeyId = -1;
  int familyId = -1;
  int recipeId = -1;
  bool isPublic = false;
  bool all = false;
  bool full = false;
  bool idOnly = false;
  std::vector<std::string> values;
};

using UciOption = Option<UciOptionData>;

/// The opposite of a flag. Of the two, the one given last counts.
inline UciOption clearing(std::string name, std::string description, bool UciOptionData::*flag) {
  return UciOption(std::move(name), "", std::move(description), flag, [](const OptionArgument&) { return false; })
      .withoutValue();
}

inline const Number kTableIdValue = positiveIdAsTyped("UCI table id");
inline const Number kTypeIdValue = positiveIdAsTyped("UCI type id");

inline const Option kTableName("tablename", "T", "UCI table short name", &UciOptionData::tableName, AnyText{});
inline const Option kTableId("tableid", "t", "UCI table ID", &UciOptionData::tableId, kTableIdValue);
inline const Option kDisplayText("displaytext", "D", "display text", &UciOptionData::displayText, AnyText{});
inline const Option kFull("full", "", "print extended contents data", &UciOptionData::full);
inline const Option kAll("all", "a", "print info for all tables", &UciOptionData::all);
inline const Option kIdOnly("idonly", "I", "print just the table ID", &UciOptionData::idOnly);

/// A line of several commands' help.
inline constexpr char kNameOrIdHelp[] = "At least one of 'name' and 'id' must be specified.  If both are";

/// The lines, and the end of their last sentence, which says what a name matches.
inline std::vector<std::string> withPublicNameHelp(std::vector<std::string> lines) {
  lines.insert(lines.end(), {"  specified, they must match the same entry.  Note that if reference is",
                             "  made by name, then only components tagged as 'public' will be matched."});
  return lines;
}

/// What each level of a listing is indented by.
inline constexpr char kLevel[] = "    ";

/// Without `full`, only its first line.
void printUciComponent(const t__UciComponent& component, const std::string& indent, bool full);

/// The table that --tableid or --tablename names.
t__UciTable findUciTable(ShellSession& session, const UciOptionData& options);

/// Prints each of the entries, or with --idonly its id.
void printEntries(const auto& entries, const UciOptionData& options, const auto& print) {
  for (const auto& entry : entries) options.idOnly ? printLine(entry.id) : print(entry);
}

/// The listing of --all. `kind` is "table", "type" or "component".
int printAllEntries(ShellSession& session, const UciOptionData& options, std::string_view kind, auto operation,
                    const auto& print) {
  const auto entries = items(session.call(text::cat("Unable to get data for UCI ", kind, 's'), operation));
  if (entries.empty()) printLine("No ", kind, " data available.");
  printEntries(entries, options, print);
  return 0;
}

}  // namespace QmshUci
