// print applications: what can be installed from a Windows family, in one section for each type.
#include <optional>

#include "common/vocabulary/stackdefs.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

struct AppOptionData {
  std::optional<int> appId;
  std::vector<std::string> types;
  std::optional<int> familyId;
};

struct ApplicationRecord {
  int id = -1;
  std::string name;
  std::string description;
  std::string apptype;
  int parent = -1;
};

struct Section {
  std::string_view type;
  std::string_view heading;
  /// What it is called when it is empty.
  std::string_view shortName;
  bool showsParentAndDescription;
};

constexpr Section kSections[] = {
    {StackApplicationType3rdParty, "Third Party Applications", "Third Party", true},
    {StackApplicationTypeOC, "Optional Components", "Optional Components", true},
    {StackApplicationTypeSvc, "Services", "Services", false},
};

std::vector<ApplicationRecord> fetchApplications(ShellSession& session, std::string_view key, auto operation, int id) {
  const std::string failure = text::cat("Unable to find any match for ", key, " ID '", id, '\'');
  return recordsOf(session.call(failure, operation, id), [](const t__Application& app) {
    return ApplicationRecord{app.id, textOf(app.name), textOf(app.description), textOf(app.apptype), app.parent};
  });
}

std::vector<ApplicationRecord> selectApplications(ShellSession& session, const AppOptionData& options) {
  if (options.appId) {
    if (!options.types.empty()) fail("May not specify both application types and an app id.");
    if (options.familyId) fail("May not specify both an app id and a family id.");
    return fetchApplications(session, "app", &Vux::getApplicationInfo, *options.appId);
  }
  if (!options.familyId) fail("You must specify either an app id or a family id.");
  return fetchApplications(session, "family", &Vux::getApplicationsForFamily, *options.familyId);
}

/// A filter is the beginning of a type's name, in any case.
bool typeFilterMatches(std::string_view type, const std::vector<std::string>& filters) {
  return std::ranges::any_of(filters, [&](const std::string& filter) {
    return text::equalsIgnoringCase(type.substr(0, filter.size()), filter);
  });
}

/// Returns whether the section has any application.
bool printSection(const Section& section, std::vector<ApplicationRecord> applications) {
  std::erase_if(applications, [&](const ApplicationRecord& app) { return app.apptype != section.type; });
  if (applications.empty()) {
    printLine("No results found in ", section.shortName, '.');
    return false;
  }
  const Columns wide{{{"AppID", 10}, {"ParentID", 10}, {"Description", 42}, {"Name", -15}}};
  const Columns narrow{{{"AppID", 10}, {"Name"}}};
  printLine('\n', section.heading, '\n');
  (section.showsParentAndDescription ? wide : narrow).printHeader();
  printLine();
  for (const ApplicationRecord& app : applications) {
    if (section.showsParentAndDescription) {
      wide.printRow(app.id, app.parent, app.description, app.name);
    } else {
      narrow.printRow(app.id, app.name);
    }
  }
  return true;
}

int printApplicationSections(const AppOptionData& options, const std::vector<ApplicationRecord>& applications) {
  if (applications.empty()) {
    printLine("Search did not return any results.");
    return 0;
  }
  bool anyPrinted = false;
  for (const Section& section : kSections) {
    if (options.types.empty() || typeFilterMatches(section.type, options.types)) {
      anyPrinted |= printSection(section, applications);
    }
  }
  if (!anyPrinted) printLine("Type filter returned no results.");
  return 0;
}

int printApplicationsCommand(ShellSession& session, const AppOptionData& options) {
  return printApplicationSections(options, selectApplications(session, options));
}

const Option kAppId("appid", "a", "application ID number", &AppOptionData::appId, positiveIdAsTyped("application id"));
const Option kFamilyId("familyid", "f", "family ID", &AppOptionData::familyId, positiveIdAsTyped("family id"));
const Option kType("type", "t", "application type", &AppOptionData::types, NonEmptyText{});

const CommandGroup<AppOptionData> kCommands = {
    {.verb = "print",
     .noun = "applications",
     .options = {kAppId, kFamilyId.valueName("family name"), kType.repeatable()},
     .help = {.lines = {"You must specify either a family id or an application id ",
                        "  to search for.  If you search by family id, you may also",
                        "  filter the results by the application type.  Supported types",
                        "  are currently 'Optional Component','Service' and 'Third Party'.",
                        "If you do not see any results, check that the family id",
                        "  corresponds to a Windows family."}},
     .run = printApplicationsCommand},
};

}  // namespace
