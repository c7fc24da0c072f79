// print distributions.
#include <algorithm>

#include "shell/catalogue/lookups.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"

namespace {

struct DistributionOptionData {
  /// Below 1 it counts as not given.
  int id = -1;
  std::string name;
  bool full = false;
};

std::vector<DistributionRecord> selectDistributions(ShellSession& session, const DistributionOptionData& options) {
  if (options.id > 0) return getIdentifiedDistributions(session, options.id, "");
  if (!options.name.empty()) return getIdentifiedDistributions(session, -1, options.name);
  return getAllDistributions(session);
}

void printDistributionTable(const std::vector<DistributionRecord>& distributions, bool full) {
  const Columns table{{{"id", 6}, {"name", -24}, {"famid", 6}}};
  table.printHeader();
  for (const DistributionRecord& distribution : distributions) {
    table.printRow(distribution.id, distribution.name, distribution.familyid);
    if (full) {
      printDetail("Last Modifier", distribution.lmb);
      printDetail("Modified", ctimeText(distribution.lmd));
    }
  }
}

int printDistributionsCommand(ShellSession& session, const DistributionOptionData& options) {
  auto distributions = selectDistributions(session, options);
  if (distributions.empty()) {
    printError("No Distributions are accessible. ");
    return 0;
  }
  std::ranges::sort(distributions, {}, &DistributionRecord::id);
  printDistributionTable(distributions, options.full);
  return 0;
}

const Option kId("distributionid", "p", "distribution id number", &DistributionOptionData::id, Number{});
const Option kName("distributionname", "n", "distribution name", &DistributionOptionData::name, NonEmptyText{});
const Option kFull("full", "f", "list all data fields", &DistributionOptionData::full);

const CommandGroup<DistributionOptionData> kCommands = {
    {.verb = "print",
     .noun = "distributions",
     .options = {kId.repeatable(), kName.repeatable(), kFull.repeatable()},
     .help = {.lines = {"--full adds full details about the distribution to the output.",
                        "If both --distributionid and --distributionname provided ",
                        " then --distributionname is ignored."}},
     .run = printDistributionsCommand},
};

}  // namespace
