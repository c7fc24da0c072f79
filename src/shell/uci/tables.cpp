// The commands on UCI tables: ordered lists of components, which are bound to the recipes and families they describe.
#include "shell/system/folders.h"
#include "shell/uci/uci.h"

namespace QmshUci {
namespace {

void requireTableNamed(const UciOptionData& options) {
  if (options.tableId < 0 && options.tableName.empty()) fail("You must specify a UCI table ID or public name.");
}

int folderOfNewTable(ShellSession& session, const UciOptionData& options) {
  if (options.folderId > 0) return options.folderId;
  std::vector<FolderRecord> folders;
  succeeds([&] { folders = getFolderTypes(session); });
  return activeFolderId(folders);
}

int addUciTableCommand(ShellSession& session, const UciOptionData& options) {
  const int folderId = folderOfNewTable(session, options);
  const auto table = session.call("Unable to create UCI table " + options.tableName, &Vux::createUCITable,
                                  options.tableName, options.displayText, folderId, options.isPublic);
  printLine(table.id);
  return 0;
}

void printUciTable(const t__UciTable& table, bool full) {
  printLine("UCI Table: ", textOf(table.name), " (", table.id, ')');
  printLine(kLevel, "Display text: ", textOf(table.displayText));
  printLine(kLevel, "Folder id: ", table.folderId);
  printLine(kLevel, "Public: ", table.isPublic ? "yes" : "no");
  printLine(kLevel, "Contents: ");
  if (items(table.components).empty()) printLine(kLevel, "(None)");
  for (const t__UciComponent& component : items(table.components)) printUciComponent(component, kLevel, full);
}

int printUciTablesCommand(ShellSession& session, const UciOptionData& options) {
  const auto print = [&](const t__UciTable& table) { printUciTable(table, options.full); };
  if (options.all) return printAllEntries(session, options, "table", &Vux::getAllUCITables, print);
  requireTableNamed(options);
  const auto reply = session.send(&Vux::getUCITable, options.tableName, options.tableId);
  if (reply.code != SOAP_OK) fail("Unable to get data for UCI table for ID or name.");
  printEntries(std::span(&reply.response, 1), options, print);
  return 0;
}

int addUciToRecipeCommand(ShellSession& session, const UciOptionData& options) {
  session.call("Unable to bind UCI table to recipe.", &Vux::bindUCITableToRecipe, findUciTable(session, options).id,
               options.recipeId);
  return 0;
}

int addUciToFamilyCommand(ShellSession& session, const UciOptionData& options) {
  session.call("Unable to bind UCI table to family.", &Vux::bindUCITableToFamily, findUciTable(session, options).id,
               options.familyId);
  return 0;
}

std::vector<std::string> bindingHelp(std::string_view owner) {
  return {text::cat("The given ", owner, " is associated with a UCI table."),
          "At least one of 'tablename' and 'tableid' must be specified.  If both are",
          "  specified, they must match the same entry."};
}

const Option kName("name", "T", "UCI Table short name", &UciOptionData::tableName, AnyText{});
const Option kId("id", "t", "UCI Table ID", &UciOptionData::tableId, kTableIdValue);
const Option kFolderId("folderid", "f", "folder ID", &UciOptionData::folderId, positiveIdAsTyped("folder id"));
const Option kPublic("public", "", "UCI is public", &UciOptionData::isPublic);
const Option kRecipeId("recipeid", "r", "Recipe ID", &UciOptionData::recipeId, positiveIdAsTyped("recipe id"));
const Option kFamilyId("familyid", "f", "Family ID", &UciOptionData::familyId, positiveIdAsTyped("family id"));

const CommandGroup<UciOptionData> kCommands = {
    {.verb = "add",
     .noun = "ucitable",
     .options = {kName.required(), kDisplayText, kFolderId, kPublic,
                 clearing("nopublic", "UCI is not public", &UciOptionData::isPublic)},
     .help = {.lines = {"The UCI table name must be unique within the tables marked",
                        "  'public' and also in the Active folder.",
                        "Note that if you do not specify a folder ID, that the new table",
                        "  will be created in the current Active folder."}},
     .run = addUciTableCommand},
    {.verb = "add",
     .noun = "ucitofamily",
     .options = {kTableName, kTableId, kFamilyId.valueName("family ID").required()},
     .help = {.lines = bindingHelp("family")},
     .run = addUciToFamilyCommand},
    {.verb = "add",
     .noun = "ucitorecipe",
     .options = {kTableName, kTableId, kRecipeId.valueName("recipe ID").required()},
     .help = {.lines = bindingHelp("recipe")},
     .run = addUciToRecipeCommand},
    {.verb = "print",
     .noun = "ucitables",
     .options = {kName, kId, kFull, clearing("short", "print summary info for contents", &UciOptionData::full), kAll,
                 kIdOnly},
     .help = {.lines = withPublicNameHelp({"The data associated with a UCI Table is displayed, and any UCI Components",
                                           "  that it contains.  If the 'full' flag is used, the details of contained",
                                           "  Components will also be displayed.", kNameOrIdHelp})},
     .run = printUciTablesCommand},
};

}  // namespace

t__UciTable findUciTable(ShellSession& session, const UciOptionData& options) {
  requireTableNamed(options);
  return session.call("Unable to find UCI table.", &Vux::getUCITable, options.tableName, options.tableId);
}

}  // namespace QmshUci
