// The commands on what settings are made from: keys, which fix the action type, and ranks.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/settings/setting_options.h"

namespace QmshSettings {
namespace {

int addKeyCommand(ShellSession& session, const Setting2OptionData& options) {
  const std::string& name = options.keyName;
  if (!acceptsKeyName(session, name)) {
    fail("Proposed key name \"", name, "\" has disallowed key characters.  Nothing done.");
  }
  const auto types = getSettingActionTypes(session);
  const auto* type = findByIdOrName(types, -1, options.actionType);
  if (!type || type->id <= 0) fail('"', options.actionType, "\" is not a valid setting action type.");
  const auto keys = getSettingKeys(session);
  if (const auto* key = findByIdOrName(keys, -1, name)) {
    fail("Setting key \"", name, "\" already exists (id = ", key->id, ").");
  }
  const std::string failure = text::cat("Failed to create new setting key \"", name, '"');
  printLine(session.callChecked(failure, &Vux::newSettingKey, name, type->id).id);
  return 0;
}

int printKeysCommand(ShellSession& session, const Setting2OptionData&) {
  const auto types = getSettingActionTypes(session);
  const auto keys = getSettingKeys(session);
  const Columns table{{{"id", 6}, {"key", 24}, {"type", 16}}};
  table.printHeader();
  for (const SettingKeyRecord& key : keys) {
    const auto* type = findByIdOrName(types, key.actionTypeId, {});
    table.printRow(key.id, key.name, type ? type->name : "<unknown>");
  }
  return 0;
}

int printRanksCommand(ShellSession& session, const Setting2OptionData& options) {
  const auto& ranks = ensureSettingRanks(session);
  const auto printRow = [&](const auto& id, const auto& value, std::string_view name) {
    printLine(options.full ? padded(id, 8) + ' ' : "", padded(value, 5), ' ', name);
  };
  printRow("Rankid", "Value", "Name");
  for (const SettingRankRecord& rank : ranks) printRow(rank.rankID, rank.rank, rank.name);
  return 0;
}

const CommandGroup<Setting2OptionData> kCommands = {
    {.verb = "add",
     .noun = "key",
     .options = defineAddKeyOptions(),
     .help = {.lines = {"Add a new setting key to the repository."}},
     .run = addKeyCommand},
    {.verb = "print",
     .noun = "keys",
     .options = {},
     .help = {.lines = {"Print a list of existing setting keys in the repository."}},
     .run = printKeysCommand},
    {.verb = "print",
     .noun = "ranks",
     .options = definePrintRanksOptions(),
     .help = {.lines = {"Print the setting ranks rank value, and name of each",
                        "rank record. Higher ranks are considered more specific than lower ranks",
                        "so higher ranks are sorted before lower ranks.",
                        "When there are multiple settings that could apply",
                        "the higher rank is chosen before the lower rank ",
                        "(for ranks where only one is chosen from alternatives).",
                        "(With --full also prints the rank record id)"}},
     .run = printRanksCommand},
};

}  // namespace
}  // namespace QmshSettings
