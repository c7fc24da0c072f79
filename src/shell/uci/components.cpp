// The commands on UCI components, each of which offers a list of values for one setting key.
#include "shell/uci/uci.h"

namespace QmshUci {

void printUciComponent(const t__UciComponent& component, const std::string& indent, bool full) {
  printLine(indent, "UCI Component: ", textOf(component.name), " (", component.id, ')');
  if (!full) return;
  const std::string inner = indent + kLevel;
  printLine(inner, "Display text: ", textOf(component.displayText));
  printLine(inner, "UCI type id: ", component.uciTypeId);
  printLine(inner, "Setting key id: ", component.settingKeyId);
  printLine(inner, "Public: ", component.isPublic ? "yes" : "no");
  printLine(inner, "Values: ");
  if (items(component.values).empty()) printLine(inner, "(None)");
  for (const char* value : items(component.values)) printLine(inner, kLevel, '\'', textOf(value), '\'');
}

namespace {

/// In the place of the component before which another is to stand.
constexpr int kAtTheEnd = -1;

t__UciComponent findUciComponent(ShellSession& session, const UciOptionData& options,
                                 std::string_view failure = "Unable to find UCI component.") {
  if (options.componentId < 0 && options.componentName.empty()) {
    fail("You must specify a UCI component ID or public name.");
  }
  return session.call(failure, &Vux::getUCIComponent, options.componentName, options.componentId);
}

int addUciComponentCommand(ShellSession& session, const UciOptionData& options) {
  const auto component = session.call("Unable to create UCI component " + options.componentName,
                                      &Vux::createUCIComponent, options.componentName, options.displayText,
                                      options.componentTypeId, options.settingKeyId, options.isPublic);
  if (options.parentId > 0) {
    session.call("Unable to add new UCI component to table.", &Vux::addUCIComponentToTable, component.id,
                 options.parentId, kAtTheEnd);
  }
  printLine(component.id);
  return 0;
}

int placeInTable(ShellSession& session, const UciOptionData& options) {
  if (options.beforeId < 0 && options.beforeName.empty()) return kAtTheEnd;
  const auto before = session.call("Unable to find UCI 'before' component.", &Vux::getUCIComponent, options.beforeName,
                                   options.beforeId);
  return before.id;
}

int addUciComponentToTableCommand(ShellSession& session, const UciOptionData& options) {
  const int componentId = findUciComponent(session, options, "Unable to find UCI component ").id;
  const int tableId = findUciTable(session, options).id;
  session.call("Unable to add component to table.", &Vux::addUCIComponentToTable, componentId, tableId,
               placeInTable(session, options));
  return 0;
}

int printUciComponentsCommand(ShellSession& session, const UciOptionData& options) {
  const auto print = [&](const t__UciComponent& component) { printUciComponent(component, "", options.all); };
  if (options.all) return printAllEntries(session, options, "component", &Vux::getAllUCIComponents, print);
  const auto component = findUciComponent(session, options, "Unable to get data for UCI component.");
  printEntries(std::span(&component, 1), options, print);
  return 0;
}

int addUciValueCommand(ShellSession& session, const UciOptionData& options) {
  const int componentId = findUciComponent(session, options).id;
  for (const std::string& value : options.values) {
    session.call("Unable to add value to UCI component.", &Vux::addUCIValueToComponent, componentId, value);
  }
  return 0;
}

int deleteUciValuesCommand(ShellSession& session, const UciOptionData& options) {
  session.call("Unable to delete values from UCI component.", &Vux::clearUCIValuesForComponent,
               findUciComponent(session, options).id);
  return 0;
}

std::vector<std::string> valuesHelp(std::string first, std::string second) {
  return withPublicNameHelp({std::move(first), std::move(second), "  user interface for that component.",
                             "At least one of 'name' and 'componentid' must be specified.  If both are"});
}

const Number kComponentIdValue = positiveIdAsTyped("UCI component id");

const Option kName("name", "C", "UCI component short name", &UciOptionData::componentName, AnyText{});
const Option kId("id", "c", "UCI component ID", &UciOptionData::componentId, kComponentIdValue);
const Option kTypeId("typeid", "t", "UCI type ID", &UciOptionData::componentTypeId, kTypeIdValue);
const Option kSettingKeyId("settingkeyid", "s", "setting key ID for the component", &UciOptionData::settingKeyId,
                           positiveIdAsTyped("setting key id"));
const Option kPublic("public", "", "UCI component is public", &UciOptionData::isPublic);
const Option kParentId("parentid", "p", "parent UCI table ID", &UciOptionData::parentId, kTableIdValue);
const Option kComponentName("componentname", "C", "UCI component short name", &UciOptionData::componentName, AnyText{});
const Option kComponentId("componentid", "c", "UCI component ID", &UciOptionData::componentId, kComponentIdValue);
const Option kBeforeName("beforename", "B", "'before' UCI component short name", &UciOptionData::beforeName, AnyText{});
const Option kBeforeId("beforeid", "b", "'before' UCI component ID", &UciOptionData::beforeId, kComponentIdValue);
const Option kValue("value", "v", "value to add to the component's list", &UciOptionData::values, AnyText{});

const CommandGroup<UciOptionData> kCommands = {
    {.verb = "add",
     .noun = "ucicomponent",
     .options = {kName.required(), kTypeId.required(), kSettingKeyId.valueName("setting key ID").required(),
                 kDisplayText, kPublic, clearing("nopublic", "UCI component is not public", &UciOptionData::isPublic),
                 kParentId},
     .help = {.lines = {"The UCI component name must be unique among the components marked", "  'public'."}},
     .run = addUciComponentCommand},
    {.verb = "add",
     .noun = "ucicomponenttotable",
     .options = {kComponentName, kComponentId, kTableName, kTableId, kBeforeName, kBeforeId},
     .help = {.lines = {"The specified UCI component is added to the specified UCI Table, appending",
                        "  it to those contained components by default.",
                        "At least one of 'componentname' and 'componentid' must be specified, and at",
                        "  lease one of 'tablename' and 'tableid'.  If both are specified, they must",
                        "  match the same entry.  Note that if reference is made by name, then only",
                        "  components tagged as 'public' will be matched.",
                        "If 'beforename' or 'beforeid' is specified, the component will be inserted",
                        "  into the list of components for the table immediately before the 'before'",
                        "  component.  The 'before' component must exist in the table's component",
                        "  contents or an error will be given."}},
     .run = addUciComponentToTableCommand},
    {.verb = "add",
     .noun = "ucivalue",
     .options = {kName, kId, kValue.valueName("value to add").required().repeatable()},
     .help = {.lines = valuesHelp("The value is appended to the list of available values for the specified",
                                  "  component.  This is the list that the user is presented with in the")},
     .run = addUciValueCommand},
    {.verb = "delete",
     .noun = "ucivalues",
     .options = {kName, kId},
     .help = {.lines = valuesHelp("All values (contents) associated with the specified UCI component are",
                                  "  removed.  This is the list that the user is presented with in the")},
     .run = deleteUciValuesCommand},
    {.verb = "print",
     .noun = "ucicomponents",
     .options = {kName.description("UCI Component short name"), kId.description("UCI Component ID"), kAll, kIdOnly},
     .help = {.lines = withPublicNameHelp({"The data associated with a UCI Component is displayed, and any values",
                                           "  that it contains.", kNameOrIdHelp})},
     .run = printUciComponentsCommand},
};

}  // namespace
}  // namespace QmshUci
