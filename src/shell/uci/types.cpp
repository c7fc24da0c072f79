// The command on UCI types, which say what values a component takes. They can only be read.
#include "shell/uci/uci.h"

namespace QmshUci {
namespace {

void printUciType(const t__UciType& type, bool full) {
  full ? printLine("UCI Type: ", textOf(type.name), " (", type.id, ") ") : printLine(type.id);
}

int printUciTypesCommand(ShellSession& session, const UciOptionData& options) {
  const auto print = [&](const t__UciType& type) { printUciType(type, options.full); };
  if (options.all) return printAllEntries(session, options, "type", &Vux::getAllUCITypes, print);
  if (options.typeId < 0 && options.typeName.empty()) fail("You must specify a UCI type ID or name.");
  const auto type = session.call("Unable to get data for UCI type", &Vux::getUCIType, options.typeName, options.typeId);
  printEntries(std::span(&type, 1), options, print);
  return 0;
}

const CommandGroup<UciOptionData> kCommands = {
    {.verb = "print",
     .noun = "ucitypes",
     .options = {Option("name", "T", "UCI Type short name", &UciOptionData::typeName, AnyText{}),
                 Option("id", "t", "UCI Type ID", &UciOptionData::typeId, kTypeIdValue), kFull,
                 clearing("short", "print just the ID", &UciOptionData::full), kAll, kIdOnly},
     .help = {.lines = {"The data associated with a UCI Type is displayed, and any values", "  that it contains.",
                        kNameOrIdHelp, "  specified, they must match the same entry."}},
     .prepare = [](ShellSession&, UciOptionData& options) { options.full = true; },
     .run = printUciTypesCommand},
};

}  // namespace
}  // namespace QmshUci
