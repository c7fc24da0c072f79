#include "import/srcload/source_import.h"

#include "common/paths.h"
#include "common/vocabulary/stackdefs.h"
#include "import/srcload/source_tree.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/catalogue/categories.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

constexpr char kDriverCategory[] = "Drivers";
constexpr char kSourceCategory[] = "OS";
constexpr std::time_t kBuildTime = 123;
constexpr int kActiveFolder = 1;

}  // namespace

OptionTable SourceImport::toolOptions() {
  using namespace option;
  const auto category = [this](const char* name) {
    return [this, name](auto&, auto&) { package_.categoryName = name; };
  };
  const auto ofFamily = [](const char* what) {
    return text::cat(what, " of family whose source data is to be imported");
  };
  const auto ofPackage = [](const char* what) {
    return text::cat(what, " of package (e.g. driver) whose source data is to be imported");
  };
  return {
      {"importdir", "i", "directory containing OS", "DIR", both(directory(importDir_), category(kSourceCategory))},
      {"filelist", "l", "input file containing files to be imported", "FILELIST", regularFile(fileList_)},
      {"familyname", "N", ofFamily("Name"), "FAMILYNAME", nonEmpty(family_.name)},
      {"familyversion", "V", ofFamily("Version"), "FAMILYVERSION", nonEmpty(family_.version)},
      {"familyarch", "A", ofFamily("Architecture"), "FAMILYARCH", nonEmpty(family_.arch)},
      {"provenance", "P", ofFamily("Provenance"), "PROVENANCE", nonEmpty(provenance_)},
      {"osname", "O", "operating system name and version whose source data is to be imported", "OSNAME",
       nonEmpty(osName_)},
      {"keystead", "H", "flag that this family is Keystead imported", "", flag(keystead_)},
      {"familytype", "T", ofFamily("Package Type"), "FAMILYTYPE", nonEmpty(package_.categoryType)},
      {"driver", "d", "Driver file", "DRIVER", both(nonEmpty(package_.driverPath), category(kDriverCategory))},
      {"type", "t", ofPackage("Category Type"), "TYPE", nonEmpty(package_.categoryType)},
      {"name", "n", ofPackage("Name"), "NAME", nonEmpty(package_.name)},
      {"arch", "a", ofPackage("Architecture"), "ARCHITECTURE", nonEmpty(package_.arch)},
      {"version", "e", ofPackage("Version"), "VERSION", nonEmpty(package_.version)},
  };
}

int SourceImport::work() {
  const std::string database = paths::repository();
  std::string errmsg;
  const auto repo = Repo::open(commandName(), database, errmsg, Patience::Work);
  if (!repo) throw ToolFailure("Database '", database, "' cannot be opened. (reason: ", errmsg, ").");
  if (repo->noAutoCommit(errmsg) < 0) {
    // Without the transaction, a failure would leave half an import.
    throw ToolFailure("Database (", database, ") turning off autocommit failed (reason: ", errmsg, ").");
  }
  if (package_.categoryName == kDriverCategory) {
    importDriver(repo.get());
  } else {
    importSource(repo.get());
  }
  if (repo->doCommit(errmsg) < 0) failTo("commit the import", errmsg);
  return EXIT_OK;
}

void SourceImport::importDriver(Repo* repo) const {
  for (const QMPackage& other : findPackagesNamed(repo, package_.name)) {
    if (other.version == package_.version && other.arch == package_.arch) {
      failTo(text::cat("import package named '", package_.name, '\''), "Duplicate package entry");
    }
  }
  const SourceFile source(package_.driverPath);
  QMFileInfo info = source.ownership();
  info.pathname = safe_basename(package_.driverPath);
  info.packageID = createPackage(repo, packageRecord(repo, package_.name, package_.version, package_.arch));
  // The package only names the file: its contents are not stored.
  QMBFile attributes = source.attributes();
  attributes.size = 0;
  if (std::string errmsg; newOrUpdateDentry(repo, info, attributes, errmsg) < 1) {
    failTo(text::cat("create repository file '", info.pathname, '\''), errmsg);
  }
}

void SourceImport::importSource(Repo* repo) const {
  QMFamily family = findOrCreateFamily(repo, family_, osName_);
  const int distributionID = findOrCreateDistribution(repo, provenance_, family.getID());
  const int packageID = findOrCreateSourcePackage(repo, family.getID(), distributionID);
  TreeStore store(repo, family.getID(), distributionID, packageID, TreeStore::Failure::KeepsTheRest);
  storeSourceTree(store, importDir_, fileList_);
  linkSourcePackage(repo, family.getID(), packageID);

  QMFamilyFlagSet flags = family.getFlags().set(QM_FAMILY_FLAG_HAS_SOURCE);
  if (keystead_) flags.set(QM_FAMILY_FLAG_KEYSTEAD);
  storeFamilyFlags(family, flags);
}

int SourceImport::findOrCreateSourcePackage(Repo* repo, int familyID, int distributionID) const {
  for (const QMPackage& package : findPackagesNamed(repo, family_.name)) {
    if (package.familyID == familyID) return package.id;
  }
  QMPackage package = packageRecord(repo, family_.name, family_.version, family_.arch);
  package.familyID = familyID;
  package.distributionID = distributionID;
  const int id = createPackage(repo, package);
  addPackageGroup(repo, id);
  return id;
}

void SourceImport::addPackageGroup(Repo* repo, int packageID) const {
  const QMExtendedAttribute group{.obj_id = packageID,
                                  .name = PackageGroupEAName,
                                  .value = family_.name,
                                  .user_name = kImportUser,
                                  .group_name = kImportUser,
                                  .folder = kActiveFolder,
                                  .lmb = kImportUser};
  if (std::string errmsg; newPackageEA(repo, group, errmsg) < 1) {
    logger().fatal(text::cat(" malformed EA for package '", packageID, "' (reason: ", errmsg, ")."));
    failTo(text::cat("add Package Extended Attributes '", group.name, '\''), errmsg);
  }
}

void SourceImport::linkSourcePackage(Repo* repo, int familyID, int packageID) const {
  QMDependency link(repo, familyID, {QM_DEP_TYPE_FAMILY, familyID}, {QM_DEP_TYPE_PACKAGE, packageID});
  link.setEnforcement(QM_DEP_MANDATORY).setDomain(QM_DOM_SOURCE_PKG);
  try {
    if (link.exists()) {
      announce("Package dependency object already exists in repository");
    } else {
      link.pushToDatabase();
    }
  } catch (const QMRepoException& error) {
    throw ToolFailure("Database error creating package dependency (reason: ", error.message(), ").");
  }
}

QMPackage SourceImport::packageRecord(Repo* repo, const std::string& name, const std::string& version,
                                      const std::string& arch) const {
  return {.os = osName_,
          .name = name,
          .version = version,
          .release = "BSD_RELEASE",
          .arch = arch,
          .packager = "BSD_PKGER",
          .vendor = "DIZEDARED",
          .buildtime = kBuildTime,
          .buildhost = "BSD_QMT",
          .lmb = kImportUser,
          .category = QMCategory(repo, package_.categoryName, package_.categoryType).getID()};
}
