// A package is one installable unit of a family, as an importer found it. Every file belongs to one. Packages are
// added, never changed or removed, and nothing keeps two from being alike.
//
// Lookups append to the caller's list and return 0 or -1; finding nothing is no failure. A package that matches
// through several files or attributes is listed as often.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "libqmrepo/catalogue/dependency_object.h"
#include "libqmrepo/files/file_records.h"

class Repo;

struct QMPackage {
  enum MoveOrCopy : int { DOMOVE = 10, DOCOPY = 20 };

  int getID() const { return id; }
  static QMDependencyType getObjectType() { return QM_DEP_TYPE_PACKAGE; }

  int id = -1;
  int distributionID = -1;
  int familyID = -1;
  std::string os = {};
  std::string name = {};
  std::string version = {};
  std::string release = {};
  std::string arch = {};
  std::string packager = {};
  std::string vendor = {};
  std::time_t buildtime = 0;
  std::string buildhost = {};
  std::string lmb = {};
  std::time_t lmd = 0;
  int category = -1;
};

/// Stores the package under a new id, which it returns, with the present time as `lmd`; or returns -1.
int newPackage(Repo* repository, const QMPackage& package, std::string& errmsg);

int getFilesForPackage(Repo* repository, int packageID, std::vector<QMFileInfo>& fileList, std::string& errmsg);

int getAllPackages(Repo* repository, std::vector<QMPackage>& info, std::string& errmsg);

/// The package with the id if that is above 0, else those with the name in every family.
int getIdentifiedPackages(Repo* repository, int packageID, const std::string& name, std::vector<QMPackage>& info,
                          std::string& errmsg);

/// All but the family's source package.
int getPackagesForFamily(Repo* repository, int family_id, std::vector<QMPackage>& info, std::string& errmsg);

/// The package that holds the family's installation media, if it has one.
int getSourcePackageForFamily(Repo* repository, int family_id, std::vector<QMPackage>& info, std::string& errmsg);

/// The packages with an attribute in the folder whose value is (or, unless `match`, is not) `EAValue`. An empty
/// name or value stands for any.
int getPackagesWithExtendedAttribute(Repo* repository, int familyID, const std::string& EAName,
                                     const std::string& EAValue, int EAFolder, bool match, std::vector<QMPackage>& info,
                                     std::string& errmsg);

/// The packages that own a file of exactly this name, or path. These two throw QMRepoException.
void getProviderOfFilename(Repo* repository, int familyID, const std::string& filename,
                           std::vector<QMPackage>& packages);
void getProviderOfPathname(Repo* repository, int familyID, const std::string& pathname,
                           std::vector<QMPackage>& packages);
