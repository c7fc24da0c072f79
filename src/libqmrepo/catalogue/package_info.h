// The packages of a category, file by file.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "libqmrepo/catalogue/categories.h"
#include "libqmrepo/catalogue/packages.h"

/// A package with one of its files and its category.
struct QMPackageInfo {
  /// Appends one record for each file of each of the family's packages in the category; returns 0 or -1. Filled in
  /// are the package's id, name, version, architecture and OS, the category's type, and, as the dentry's path, the
  /// file's name without its directory.
  static int getPackageInfo(Repo* repository, int familyID, const std::string& categoryName,
                            std::vector<QMPackageInfo>& packageList, std::string& errmsg);

  int getPackageID() const { return qmp_.id; }
  int getPackageFamilyID() const { return qmp_.familyID; }
  int getPackageDistributionID() const { return qmp_.distributionID; }
  const std::string& getPackageName() const { return qmp_.name; }
  const std::string& getPackageVersion() const { return qmp_.version; }
  const std::string& getPackageOsNameVersion() const { return qmp_.os; }
  const std::string& getPackageRelease() const { return qmp_.release; }
  const std::string& getPackageArch() const { return qmp_.arch; }
  const std::string& getPackagePackager() const { return qmp_.packager; }
  const std::string& getPackageVendor() const { return qmp_.vendor; }
  const std::string& getPackageBuildhost() const { return qmp_.buildhost; }
  std::time_t getPackageBuildtime() const { return qmp_.buildtime; }
  int getPackageCategory() const { return qmp_.category; }
  const std::string& getPackageLmb() const { return qmp_.lmb; }
  const std::string& getDentryPathName() const { return qmd_.pathname; }
  int getDentryParentID() const { return qmd_.parentID; }
  int getDentryUserID() const { return qmd_.userID; }
  int getDentryGroupID() const { return qmd_.groupID; }
  int getDentryPackageID() const { return qmd_.packageID; }
  int getDentryFamilyID() const { return qmd_.familyID; }
  int getDentryDistributionID() const { return qmd_.distributionID; }
  const std::string& getDentryLmb() const { return qmd_.lmb; }

  void setPackageID(int value) { qmp_.id = value; }
  void setPackageFamilyID(int value) { qmp_.familyID = value; }
  void setPackageDistributionID(int value) { qmp_.distributionID = value; }
  void setPackageName(const std::string& value) { qmp_.name = value; }
  void setPackageVersion(const std::string& value) { qmp_.version = value; }
  void setPackageOsNameVersion(const std::string& value) { qmp_.os = value; }
  void setPackageRelease(const std::string& value) { qmp_.release = value; }
  void setPackageArch(const std::string& value) { qmp_.arch = value; }
  void setPackagePackager(const std::string& value) { qmp_.packager = value; }
  void setPackageVendor(const std::string& value) { qmp_.vendor = value; }
  void setPackageBuildhost(const std::string& value) { qmp_.buildhost = value; }
  void setPackageBuildtime(std::time_t value) { qmp_.buildtime = value; }
  void setPackageCategory(int value) { qmp_.category = value; }
  void setPackageLmb(const std::string& value) { qmp_.lmb = value; }
  void setDentryPathName(const std::string& value) { qmd_.pathname = value; }
  void setDentryParentID(int value) { qmd_.parentID = value; }
  void setDentryUserID(int value) { qmd_.userID = value; }
  void setDentryGroupID(int value) { qmd_.groupID = value; }
  void setDentryPackageID(int value) { qmd_.packageID = value; }
  void setDentryFamilyID(int value) { qmd_.familyID = value; }
  void setDentryDistributionID(int value) { qmd_.distributionID = value; }
  void setDentryLmb(const std::string& value) { qmd_.lmb = value; }

  QMPackage qmp_;
  QMFileInfo qmd_;
  QMCategory category;
};
