/*
 * Moves one family's source media from its per-distribution disc directories into a common source
 * tree by rewriting directory entries in the repository. convertFamilySourceMedia builds a context
 * for the family, and convert runs the steps in a fixed order: create a source package, register
 * the root of the new tree, walk the disc of each distribution, remove the old directories, link
 * the package to the family. The package id and the map of new directories carry results from the
 * early steps to the later ones. Nothing is undone here after a failure, so the caller needs a
 * transaction around the whole call.
 */
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <queue>

#include "common/vocabulary/stackdefs.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/distributions.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/sqlite/query.h"
#include "upgrade/changes.h"

namespace {

constexpr const char* kOwner = "quillmor";

[[noreturn]] void fail(const auto&... pieces) { throw QMUpdateException(text::cat(pieces...)); }

/// The entries of a directory that belong to no family yet.
std::vector<QMFileInfo> getSourceMediaEntries(Repo* repo, int directory) {
  // The columns stand in the order in which collectInto fills the fields below. All rows are in
  // the vector before adopt starts to write to the same table.
  constexpr std::string_view kEntries = R"(
    SELECT fileid, pathname, directory, uid, gid, symlinkname, lmb FROM dentries
    WHERE dirid = ? AND family = -1 ORDER BY pathname)";
  return query(repo, kEntries, directory).all([](Stmt& row) {
    QMFileInfo entry;
    row.collectInto(entry.fileID, entry.pathname, entry.isDirectory, entry.userID, entry.groupID, entry.symlinkName,
                    entry.lmb);
    return entry;
  });
}

/// One family's conversion, from /@Dizedared@/family-F/distribution-D/disc-1/PATH to /DizedaredSource/PATH.
class SourceTreeContext {
 public:
  SourceTreeContext(Repo* repo, const QMFamily& family)
      : repo_(repo), family_(family), familyText_(text::cat("family (id = ", family.getID(), ")")) {}

  // The package comes first because its id goes into each entry written later, and the root path
  // comes before the walk because the top entries of a disc look it up as their parent.
  void convert() {
    const QMFolderType active(repo_, QMFolderType::ActiveFolder);
    if (!active.isUpToDate()) fail("Unable to find active folder for family update.");
    std::vector<QMDistribution> distributions;
    failingAs("Unable to update families: ",
              [&] { QMDistribution::getDistributions(repo_, family_.getID(), distributions); });
    if (distributions.empty()) fail("Failed to find base distribution for ", familyText_, '.');

    // The first distribution returned serves as the base: the package and the root of the new tree
    // are recorded under it, while the entries moved later keep the distribution they came from.
    const int base = distributions.front().getID();
    createPackage(base, active.getID());
    ensureSourcePath(base);
    const std::string familyPath = text::cat("/@Dizedared@/family-", family_.getID());
    const int familyDirectory = findOldDirectory(familyPath, familyText_);
    for (const auto& distribution : distributions) convertDistribution(familyPath, distribution.getID());
    // The family directory goes last, when the directories of its distributions have been removed
    // from under it.
    remove(familyDirectory);
    linkPackage();
  }

 private:
  void createPackage(int distribution, int folder) {
    const QMPackage package{.distributionID = distribution,
                            .familyID = family_.getID(),
                            .os = family_.getOS(),
                            .name = family_.getName(),
                            .version = family_.getVersion(),
                            .release = "BSD_RELEASE",
                            .arch = family_.getArch(),
                            .packager = "BSD_PKGER",
                            .vendor = "DIZEDARED",
                            .buildtime = secondsNow(),
                            .buildhost = "BSD_QMT",
                            .lmb = kOwner};
    package_ = newPackage(repo_, package, errmsg_);
    // Ids are positive, so zero or less means failure and errmsg_ holds the reason. The same test
    // follows the other calls that return a new id.
    if (package_ <= 0) fail("Failed to create source package identifier for ", familyText_, ": ", errmsg_, '.');

    const QMExtendedAttribute group{.obj_id = package_,
                                    .name = PackageGroupEAName,
                                    .value = family_.getName(),
                                    .user_name = kOwner,
                                    .group_name = kOwner,
                                    .folder = folder,
                                    .lmb = kOwner};
    if (newPackageEA(repo_, group, errmsg_) <= 0) {
      fail("Failed to create group identifier for source package: ", errmsg_, '.');
    }
  }

  void ensureSourcePath(int distribution) {
    const QMFileInfo entry{.parentID = 0,
                           .pathname = std::string(QMFileInfo::sourceMediaPath),
                           .familyID = family_.getID(),
                           .distributionID = distribution,
                           .packageID = package_,
                           .lmb = kOwner};
    // The root has no old entry to take stat data from, so it gets a mode made here: a directory
    // that its owner alone can read, write and search (0700).
    const int id = newOrUpdateDentry(repo_, entry, {.mode = S_IFDIR | S_IRWXU}, errmsg_);
    if (id <= 0) fail("Database error creating file '", entry.pathname, "' (reason: ", errmsg_, ").");
    // Seeds the map for adopt. Without this entry the first file at the top of a disc would fail
    // for want of a parent.
    directories_.emplace(entry.pathname, id);
  }

  int findOldDirectory(const std::string& path, const std::string& owner) {
    std::vector<int> ids;
    // A negative result is a failed lookup, while a successful one can still leave the list empty.
    // Both end the conversion, and otherwise the first id found is taken.
    if (getFileIDofPath(repo_, -1, path, 0, ids, errmsg_) < 0) {
      fail("Failed to find source media base path for ", owner, ": ", errmsg_, '.');
    }
    if (ids.empty()) fail("Source media base path '", path, "' does not exist for ", owner, '.');
    return ids.front();
  }

  void convertDistribution(const std::string& familyPath, int distribution) {
    const std::string owner = text::cat(familyText_, ", distribution (id = ", distribution, ")");
    const std::string path = text::cat(familyPath, "/distribution-", distribution);
    const std::string discPath = path + "/disc-1";
    const int directory = findOldDirectory(path, owner);
    const int disc = findOldDirectory(discPath, owner);

    // Walks the disc breadth first, so a directory is adopted, and its new path known, before its
    // contents are read. The pop comes after the body because the body still uses work.front().
    for (std::queue<int> work({disc}); !work.empty(); work.pop()) {
      const auto failure =
          text::cat("Failed to find existing files in directory (id = ", work.front(), ") for ", familyText_, ": ");
      for (auto& entry : failingAs(failure, [&] { return getSourceMediaEntries(repo_, work.front()); })) {
        // Swaps the old prefix for the new root. For family 7 and distribution 12,
        // "/@Dizedared@/family-7/distribution-12/disc-1/a/b" becomes "/DizedaredSource/a/b", whose
        // parent is then looked up as "/DizedaredSource/a".
        entry.pathname.replace(0, discPath.size(), QMFileInfo::sourceMediaPath);
        entry.distributionID = distribution;
        adopt(entry);
        // The entry's own id is queued even if another distribution already supplied this path,
        // since its children still refer to that id.
        if (entry.isDirectory) work.push(entry.fileID);
      }
    }
    // Only now have the contents been given new parents. The disc is removed before the
    // distribution directory that contains it.
    remove(disc);
    remove(directory);
  }

  /// Rewrites the entry in place, so that it keeps its id and its contents.
  void adopt(QMFileInfo& entry) {
    const std::string parentPath = safe_dirname(entry.pathname);
    const auto parent = directories_.find(parentPath);
    if (parent == directories_.end()) {
      fail("Failed to find directory '", parentPath, "' in repository during source data update.");
    }
    entry.parentID = parent->second;
    entry.familyID = family_.getID();
    entry.packageID = package_;

    std::vector<QMBFile> stats;
    // The stat data is read back and passed on unchanged, so the move alters the place and owner
    // of an entry but not its mode.
    if (getFileStats(repo_, entry.fileID, stats, errmsg_) < 0 || stats.empty()) {
      fail("Failed to get stat data for file '", entry.pathname, "': ", errmsg_, '.');
    }
    if (newOrUpdateDentry(repo_, entry, stats.front(), errmsg_) <= 0) {
      fail("Failed to update file '", entry.pathname, "': ", errmsg_, '.');
    }
    // emplace leaves an existing path alone, which is what keeps the first distribution's
    // directory as the parent.
    if (entry.isDirectory) directories_.emplace(entry.pathname, entry.fileID);
  }

  void remove(int dentry) { applyAction(repo_, text::cat("DELETE FROM dentries WHERE fileid = ", dentry)); }

  void linkPackage() {
    QMDependency link(repo_, family_.getID(), {QM_DEP_TYPE_FAMILY, family_.getID()}, {QM_DEP_TYPE_PACKAGE, package_});
    try {
      link.setEnforcement(QM_DEP_MANDATORY).setDomain(QM_DOM_SOURCE_PKG).pushToDatabase();
    } catch (const QMRepoException& error) {
      // This call reports failure by exception rather than through errmsg_, so it is translated
      // here into the exception type of the update.
      fail("Database error creating package dependency (reason: ", error.message(), ").");
    }
  }

  Repo* repo_;
  const QMFamily& family_;
  const std::string familyText_;
  int package_ = -1;
  /// Where two discs have a directory, the first one's is the parent of what both hold.
  std::map<std::string, int> directories_;
  std::string errmsg_;
};

}  // namespace

void convertFamilySourceMedia(Repo* repo, const QMFamily& family) { SourceTreeContext(repo, family).convert(); }
