// The catalogue records under which an importer stores its files. Failures are thrown as ToolFailure.
#pragma once

#include <string>

#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/catalogue/packages.h"

/// The last modifier of all that the importers write.
inline constexpr char kImportUser[] = "quillmor";

struct FamilyKey {
  std::string name;
  std::string version;
  std::string arch;
};

/// `os` matters only to a family that has to be made.
QMFamily findOrCreateFamily(Repo* repo, const FamilyKey& key, const std::string& os);
int findOrCreateDistribution(Repo* repo, const std::string& name, int familyID);
void storeFamilyFlags(QMFamily& family, const QMFamilyFlagSet& flags);

/// The packages of that name in every family.
std::vector<QMPackage> findPackagesNamed(Repo* repo, const std::string& name);
int createPackage(Repo* repo, const QMPackage& package);

/// Throws "Failed to WHAT (reason: REASON).".
[[noreturn]] void failTo(const std::string& what, const std::string& reason);
