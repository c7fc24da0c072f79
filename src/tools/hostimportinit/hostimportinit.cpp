/*
 * Stores the fixed records that live import needs: a family, then a distribution, a package and a
 * kernel file in it, then a recipe on the family. Later records refer to the IDs of earlier ones,
 * which fixes the order of the steps. They are all written within one transaction, committed after
 * the last step, so a failure in any step leaves by an exception before the commit. A later run
 * that finds the family stops there and writes nothing.
 */
#include "tools/hostimportinit/hostimportinit.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>

#include "common/options/tool.h"
#include "libqmrepo/catalogue/distributions.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/recipes/recipes.h"
#include "libqmrepo/sqlite/transaction.h"
#include "toolkit/import_records.h"
#include "toolkit/repository_tool.h"

namespace {

constexpr char kName[] = "LiveImport";
constexpr char kOS[] = "liveimport";
constexpr char kVersion[] = "1.0";
constexpr char kArch[] = "i386";
constexpr char kMarkerDirectory[] = "/@Dizedared@";

/// Runs one step, and says in its failure what it was to create.
int create(const char* what, const auto& step) {
  try {
    return step();
  } catch (const QMRepoException& error) {
    failTo(text::cat("create ", what, " for Live Import environment"), error.message());
  }
}

// Checks come before the push, so a record whose check throws is not written. The ID is read after
// the push, for the records that refer to this one.
int store(auto& record) {
  record.checkInvariants();
  record.pushToDatabase();
  return record.getID();
}

int storeDistribution(Repo* repo, int familyID) {
  QMDistribution distribution(repo);
  distribution.setName(kName).setFamilyID(familyID);
  return store(distribution.setLastModifiedBy(kImportUser).setLastModifiedDate(std::time(nullptr)));
}

int storePackage(Repo* repo, int familyID, int distributionID) {
  const QMPackage package{.distributionID = distributionID,
                          .familyID = familyID,
                          .os = kOS,
                          .name = kName,
                          .version = kVersion,
                          .release = kName,
                          .arch = kArch,
                          .packager = kImportUser,
                          .vendor = "Dizedared"};
  std::string errmsg;
  return orThrow(newPackage(repo, package, errmsg), errmsg);
}

// Nothing here creates the directory, so it must be in the repository already. If several match,
// the first is taken; if none does, this throws instead of passing on a missing ID.
int findMarkerDirectory(Repo* repo) {
  std::vector<int> ids;
  std::string errmsg;
  orThrow(getFileIDofPath(repo, -1, kMarkerDirectory, 0, ids, errmsg), errmsg);
  if (ids.empty()) throw QMNoMatchException(text::cat("no directory ", kMarkerDirectory));
  return ids.front();
}

/// The family's distribution, its package and its empty kernel file.
void createContents(Repo* repo, int familyID) {
  // Gathers the IDs as the steps yield them. The package needs the distribution's ID, and the
  // kernel file needs all three, so it is stored last.
  QMFileInfo kernel{.pathname = "/liveImportKernel", .familyID = familyID, .lmb = kImportUser};
  kernel.distributionID = create("distribution identifier", [&] { return storeDistribution(repo, familyID); });
  kernel.packageID = create("package identifier", [&] { return storePackage(repo, familyID, kernel.distributionID); });
  kernel.parentID = create("file identifiers", [&] { return findMarkerDirectory(repo); });
  create("kernel file identifier", [&] {
    std::string errmsg;
    return orThrow(newOrUpdateDentry(repo, kernel, {.mode = S_IFREG | 0644}, errmsg), errmsg);
  });
}

void createRecipe(Repo* repo, int familyID) {
  // After construction, isUpToDate tells whether the record was found, here as for the folder type
  // and the family.
  const QMRecipeType type(repo, QM_RECIPE_TYPE_LIVE_IMPORT);
  if (!type.isUpToDate()) tool::fail("Failed to find live import recipe type.");
  const QMFolderType folder(repo, QMFolderType::ActiveFolder);
  if (!folder.isUpToDate()) tool::fail("Failed to find active folder type.");

  QMRecipeInfo recipe(repo, "QM Live Import", familyID, folder, type);
  recipe.setUserName(kImportUser).setGroupName(kImportUser);
  recipe.setUserPermissions(6).setGroupPermissions(4).setOthersPermissions(4);
  // Handlers are tried from the top, so the two special cases must stay ahead of the general one.
  try {
    store(recipe.setLastModifiedBy(kImportUser).setLastModifiedDate(std::time(nullptr)));
  } catch (const QMIncompleteException& error) {
    tool::fail("Unable to create live import recipe (", error.message(), ").");
  } catch (const QMDuplicateKeyException&) {
    tool::fail("live import recipe already exists.");
  } catch (const QMRepoException& error) {
    tool::fail("Failed to create live import recipe (", error.message(), ").");
  }
}

}  // namespace

int hostimportinit(int argc, char** argv) {
  OptionData options;
  options.parseCommandLine(argc, argv, {{options.dbOption(), options.verboseOption()}});
  const auto repo = openRepository(options);

  // The lookup goes by name, version and architecture; the OS is set only when the family is
  // stored. Changing one of those three constants would make an existing setup go unnoticed.
  QMFamily family(repo.get(), kName, kVersion, kArch);
  if (family.isUpToDate()) {
    std::cout << options.appName << ": Live Import has already been set up in the repository.\n";
    return EXIT_SUCCESS;
  }

  // The family marks the work as done, so it must never be stored without the rest.
  try {
    Transaction transaction(repo.get());
    const int familyID = create("family identifier", [&] { return store(family.setOS(kOS)); });
    createContents(repo.get(), familyID);
    createRecipe(repo.get(), familyID);
    transaction.commit();
  } catch (const ToolFailure& failure) {
    // Messages from the steps do not carry the tool's name, so it is put in front here.
    tool::fail(options.appName, ": ", failure.what());
  } catch (const QMRepoException& error) {
    tool::fail(options.appName, ": Database (", options.dbName, ") cannot be written. Err: ", error.message());
  }
  return EXIT_SUCCESS;
}
