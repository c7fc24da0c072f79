// The commands on families: their list, and the summaries of what they hold.
#include "shell/catalogue/lookups.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace QmshFamilies {
namespace {

struct FamilyOptionData {
  std::optional<int> familyId;
  /// An empty or unknown type asks for the summary of the whole repository.
  std::optional<std::string> summaryType;

  bool selects(int id) const { return !familyId || id == *familyId; }
};

constexpr char kNoFamilies[] = "No families are accessible.";

int printFamilyList(ShellSession& session, const FamilyOptionData& options) {
  const auto families = getAvailableFamilies(session);
  if (families.empty()) printError(kNoFamilies);
  const Columns table{{{"id", 6}, {"name", 16}, {"version", 12}, {"arch", 7}, {"OS", 16}}};
  table.printHeader();
  for (const FamilyRecord& family : families) {
    if (options.selects(family.id)) table.printRow(family.id, family.name, family.version, family.arch, family.os);
  }
  return 0;
}

int printRepositorySummary(ShellSession& session, const FamilyOptionData& options) {
  const auto all =
      items(session.callChecked("Unable to collect family summary data", &Vux::getRepositorySummary).families);
  if (all.empty()) fail(kNoFamilies);
  const auto selected = [&](const t__FamilySummary& summary) { return options.selects(summary.family.family.id); };
  if (std::ranges::none_of(all, selected)) {
    printLine("No families found matching input options.");
    return 0;
  }

  // The last titles stand to the left of their columns.
  printLine("    id             name      version    arch              OS  provenance # packages   # files     size");
  const Columns table{{{"", 6}, {"", 16}, {"", 12}, {"", 7}, {"", 16}, {"", 12}, {"", 11}, {"", 10}, {"", 9}}};
  for (const t__FamilySummary& summary : all) {
    if (!selected(summary)) continue;
    const FamilyRecord family = toFamilyRecord(summary.family);
    table.printRow(family.id, family.name, family.version, family.arch, family.os, textOf(summary.distribution.name),
                   summary.nPackages, summary.nFiles, formatByteSize(summary.size));
  }
  return 0;
}

int printAttributeSummary(ShellSession& session, const FamilyOptionData& options, std::string_view label,
                          auto operation) {
  if (!options.familyId) fail("No family ID provided for ", label, " summary.");
  const int familyId = *options.familyId;
  const std::string failure = text::cat("Failed to get ", label, " summary data for family (id = ", familyId, ").");
  const auto summaries = items(session.call(failure, operation, familyId).filters);
  if (summaries.empty()) fail("No ", label, " summaries for family ", familyId, '.');

  const Columns table{.columns = {{label, 24}, {"# packages", 11}, {"# files", 10}, {"size", 9}}, .gap = ""};
  table.printHeader();
  for (const t__FilterSummary& summary : summaries) {
    table.printRow(textOf(summary.filter), summary.nPackages, summary.nFiles, formatByteSize(summary.size));
  }
  return 0;
}

int printFamiliesCommand(ShellSession& session, const FamilyOptionData& options) {
  if (!options.summaryType) return printFamilyList(session, options);
  if (options.summaryType == "filetype") {
    return printAttributeSummary(session, options, "filetype", &Vux::getFiletypeSummary);
  }
  if (options.summaryType == "packagegroup") {
    return printAttributeSummary(session, options, "package group", &Vux::getPackageGroupSummary);
  }
  return printRepositorySummary(session, options);
}

int updateSummaryDataCommand(ShellSession& session, const FamilyOptionData& options) {
  const int familyId = *options.familyId;
  session.callChecked(text::cat("Failed to update summary data for family (id = ", familyId, ")."),
                      &Vux::updateSummaryInfoForFamily, familyId);
  printLine("Summary data successfully updated for family ", familyId);
  return 0;
}

const Option kFamilyId("familyid", "F", "family id number", &FamilyOptionData::familyId, positiveId("family id"));
const Option kSummary("summary", "S", "summary type", &FamilyOptionData::summaryType, AnyText{});

const CommandGroup<FamilyOptionData> kCommands = {
    {.verb = "print",
     .noun = "families",
     .options = {kFamilyId, kSummary.valueOptional()},
     .help = {.indent = 6,
              .lines = {"With no options, shows name, version, and architecture",
                        "information for each family in the repository.",
                        "With '--summary' option, shows name, version, architecture,",
                        "provenance, package count, file count and total size", "for each family in the repository.",
                        "With '--summary=filetype' option, shows package count, file count",
                        "and total size for each file type in a given family.",
                        "With '--summary=packagegroup' option, shows package count, file count",
                        "and total size for each package group in a given family.",
                        "The filetype and packagegroup arguments require a --familyid option."}},
     .run = printFamiliesCommand},
    {.verb = "update",
     .noun = "summarydata",
     .options = {kFamilyId.required()},
     .help = {.indent = 6,
              .lines = {"Triggers an update of the summary data for a family",
                        "(required after any significant updates to the repository).",
                        "In the case of importing new data (via pkgimport or mediaimport),",
                        "this is triggered automatically; however, after a series of",
                        "move and/or copy filetopackage commands, it is a manual step",
                        "(this operation is time-consuming and may be intrusive if",
                        "performed with each such command)."}},
     .run = updateSummaryDataCommand},
};

}  // namespace
}  // namespace QmshFamilies
