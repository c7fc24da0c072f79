/*
 * Opens the repository and settles which family a tool works on, checking the options before the
 * database is touched.
 */
#include "toolkit/repository_tool.h"

#include "libqmrepo/catalogue/families.h"

std::unique_ptr<Repo> openRepository(const OptionData& options) {
  if (options.appName.empty()) throw ToolFailure("Failed to get application name.");
  // The application name is checked before this because the messages from here on begin with it.
  if (options.dbName.empty()) throw ToolFailure(options.appName, ": Bad database name.");
  std::string errmsg;
  auto repo = Repo::open(options.appName, options.dbName, errmsg, Patience::Work);
  if (!repo) throw ToolFailure(options.appName, ": Database (", options.dbName, ") cannot be opened. Err: ", errmsg);
  return repo;
}

int resolveFamilyID(Repo* repo, const OptionData& options) {
  // A positive ID settles it, even if a name, version or architecture was given too; with zero or
  // less, all three are needed.
  if (options.familyID > 0) return options.familyID;
  if (options.appName.empty()) throw ToolFailure("Option data is invalid.");
  if (options.familyName.empty() || options.familyVersion.empty() || options.familyArch.empty()) {
    throw ToolFailure(options.appName,
                      ": Insufficient family specification.  Either family ID, or family name, version and "
                      "architecture must be supplied.");
  }
  const QMFamily family(repo, options.familyName, options.familyVersion, options.familyArch);
  if (!family.isUpToDate()) throw ToolFailure(options.appName, ": Failed to find valid family ID in database.");
  return family.getID();
}
