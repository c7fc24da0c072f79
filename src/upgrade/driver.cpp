#include "upgrade/driver.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <span>

#include "common/installation_user.h"
#include "common/paths.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/repo.h"
#include "libqmrepo/sqlite/transaction.h"
#include "upgrade/indexes.h"
#include "upgrade/update_table.h"

namespace {

int getRepoVersion(Repo* repo) {
  const auto version =
      query({repo, "getRepoVersion: "}, "SELECT version FROM versions WHERE name = ?", Repo::kVersionName).value<int>();
  if (!version) throw QMUpdateException("No version found!");
  return *version;
}

void setRepoVersion(Repo* repo, int version) {
  auto update =
      query({repo, "setRepoVersion: "}, "UPDATE versions SET version = ? WHERE name = ?", version, Repo::kVersionName);
  if (update.row().executeAction() < 0) throw QMUpdateException("Failed to update repo version!");
}

/// The highest version up to which nothing is pending. The table is not in the order of its numbers.
int versionReached(int stored, std::span<const RepoUpdate> done, std::span<const RepoUpdate> pending) {
  int lowestPending = INT_MAX;
  for (const auto& update : pending) lowestPending = std::min(lowestPending, update.number);
  int reached = stored;
  for (const auto& update : done) {
    if (update.number < lowestPending) reached = std::max(reached, update.number);
  }
  return reached;
}

/// Returns false if the step reported its failure. Half a step would pass its own check, so none of it stays then.
bool applyUpdate(Repo* repo, const RepoUpdate& update, const std::string& programName) {
  const UpdateContext context{repo, update.number};
  if (update.change.isApplied(context)) return true;
  try {
    Transaction transaction(repo);
    update.change.apply(context);
    transaction.commit();
  } catch (const QMUpdateException& error) {
    std::cerr << programName << ": Error applying update " << update.description << ": " << error.message()
              << "\nAborting.\n";
    return false;
  }
  for (const auto& table : update.change.alteredTables) reorgTable(table, context.name());
  return true;
}

struct Outcome {
  int version;
  bool complete;
};

Outcome walkUpdates(Repo* repo, int stored, const std::string& programName) {
  std::vector<RepoUpdate> updates;
  initUpdateVec(updates);
  std::erase_if(updates, [&](const RepoUpdate& update) { return update.number <= stored; });
  try {
    auto next = updates.begin();
    while (next != updates.end() && applyUpdate(repo, *next, programName)) ++next;
    return {versionReached(stored, {updates.begin(), next}, {next, updates.end()}), next == updates.end()};
  } catch (const QMRepoException& error) {
    std::cerr << "Caught exception:\n" << error.message() << "\nNot updating last version.\n";
    return {stored, false};
  }
}

/// Returns false if they could not all be made. Only a complete walk leaves the tables that they belong to.
bool completeIndexes(Repo* repo, const std::string& programName) {
  try {
    addMissingIndexes(repo);
    return true;
  } catch (const QMRepoException& error) {
    std::cerr << programName << ": Error creating the indexes of the schema: " << error.message() << '\n';
    return false;
  }
}

}  // namespace

int refuseArguments(const std::string& programName) {
  std::cerr << "Usage: " << programName << "   (no options; upgrades the repository " << paths::repository().native()
            << ")\n";
  return 1;
}

int runUpgrade(char* programName) {
  installation::enterOrEnd({&programName, 1});
  const std::string database = paths::repository();
  std::string errmsg;
  const auto repo = Repo::open(programName, database, errmsg, Patience::Work, OlderRelease::Opened);
  if (!repo) {
    std::cerr << programName << ": Database (" << database << ") cannot be opened. Err: " << errmsg << '\n';
    return 1;
  }
  try {
    const int stored = getRepoVersion(repo.get());
    std::cout << "Updating database definition and contents ..." << std::endl;
    const auto [version, complete] = walkUpdates(repo.get(), stored, programName);
    setRepoVersion(repo.get(), version);
    // Only once it is recorded: a version that could not be is no version applied.
    std::cout << programName << ": Last version applied: " << version << std::endl;
    // The indexes come after the version, so that a run that is stopped while it makes them need not walk again.
    return complete && completeIndexes(repo.get(), programName) ? 0 : 1;
  } catch (const QMRepoException& error) {
    std::cerr << programName << ": " << error.message() << '\n';
    return 1;
  }
}
