/*
 * Fills maps from repository queries by id or by family, and looks packages up by name. Failed
 * queries go through orThrow with the message that the query left.
 */
#include "import/pkgroleload/package_map.h"

#include "libqmrepo/exceptions.h"

void loadPackagesById(Repo* repo, const std::vector<int>& ids, PackageMap& packages) {
  std::string errmsg;
  for (const int id : ids) {
    std::vector<QMPackage> found;
    orThrow(getIdentifiedPackages(repo, id, "", found, errmsg), errmsg);
    // Only the first package found for an id is added.
    if (!found.empty()) packages.emplace(found.front().name, found.front());
  }
}

void loadPackagesOfFamily(Repo* repo, int familyID, PackageMap& packages) {
  std::vector<QMPackage> found;
  std::string errmsg;
  orThrow(getPackagesForFamily(repo, familyID, found, errmsg), errmsg);
  for (const QMPackage& package : found) packages.emplace(package.name, package);
}

// The references point into the given map, so it must outlive them. An unknown name gives an empty
// list.
std::vector<std::reference_wrapper<const QMPackage>> packagesNamed(const PackageMap& packages,
                                                                   const std::string& name) {
  std::vector<std::reference_wrapper<const QMPackage>> named;
  for (auto [entry, end] = packages.equal_range(name); entry != end; ++entry) named.emplace_back(entry->second);
  return named;
}
