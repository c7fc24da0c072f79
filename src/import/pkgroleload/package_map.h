// Packages by name. Those of one name stay in the order in which they were added.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libqmrepo/catalogue/packages.h"

using PackageMap = std::multimap<std::string, QMPackage>;

struct ImportPackages {
  /// Those that the run was asked to link.
  PackageMap selected;
  /// All of their family.
  PackageMap family;
};

/// Both add to the map, and throw QMRepoException. An id that no package has is passed over.
void loadPackagesById(Repo* repo, const std::vector<int>& ids, PackageMap& packages);
void loadPackagesOfFamily(Repo* repo, int familyID, PackageMap& packages);

std::vector<std::reference_wrapper<const QMPackage>> packagesNamed(const PackageMap& packages, const std::string& name);
