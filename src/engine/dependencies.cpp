#include "engine/dependencies.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "common/vocabulary/stackdefs.h"
#include "engine/blueprint.h"
#include "engine/job_run.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/recipes/role_closure.h"

namespace {

/// Exclusions go by identity, not by id, so they also hold for a second import of the same package.
bool packageIsAllowed(const JobRun& run, int packageID) {
  std::vector<QMPackage> packages;
  if (std::string error; getIdentifiedPackages(run.repo(), packageID, "", packages, error) < 0 || packages.empty()) {
    run.log.error("Unable to get package ", packageID, " for job validation.");
    return false;
  }
  const auto identity = [](const auto& of) { return std::tie(of.name, of.version, of.release, of.arch); };
  return std::ranges::none_of(run.exclusions, [&](const QMExclusion& exclusion) {
    return identity(exclusion.velka) == identity(packages.front());
  });
}

int addObject(JobRun& run, const char* kind, const auto& operation, int id) {
  const int result = run.contents.add(operation, id);
  if (result < 0) run.log.error("Failed to add ", kind, " ID ", id, " to job", because(run.contents.error()));
  return result;
}

int addPackageIfAllowed(JobRun& run, int id) {
  return packageIsAllowed(run, id) ? addObject(run, "package", addPackageToJobContents, id) : 0;
}

int addDestination(JobRun& run, const QMDependencyObject& destination) {
  switch (destination.type) {
    case QM_DEP_TYPE_PACKAGE: return addPackageIfAllowed(run, destination.id);
    case QM_DEP_TYPE_DENTRY: return addObject(run, "file", addFileToJobContents, destination.id);
    case QM_DEP_TYPE_TESAPP: run.applicationQueue.push_back(destination.id); return 0;
    default: return 0;
  }
}

/// Each destination once, up to the first that fails.
int addDestinations(JobRun& run, const std::list<QMDependency>& dependencies) {
  std::set<std::pair<QMDependencyType, int>> handled;
  for (const QMDependency& dependency : dependencies) {
    const QMDependencyObject& destination = dependency.getDestination();
    if (!handled.emplace(destination.type, destination.id).second) continue;
    if (const int result = addDestination(run, destination); result < 0) return result;
  }
  return 0;
}

int addPackageWithDependencies(JobRun& run, int packageID) {
  std::list<QMDependency> dependencies;
  try {
    std::set<int> seen;
    appendDependenciesOf(run.repo(), run.familyID(), {QM_DEP_TYPE_PACKAGE, packageID}, QM_DEP_MANDATORY, seen,
                         dependencies);
  } catch (const QMRepoException& failure) {
    run.log.error("Failed to find dependencies for package (id = ", packageID, ")", because(failure.message()));
    return -1;
  }
  const int result = addDestinations(run, dependencies);
  return result < 0 ? result : addPackageIfAllowed(run, packageID);
}

}  // namespace

int runBlueprintPackageID(JobRun& run, int packageID) {
  if (run.settings.packagedep) {
    if (const int result = addPackageWithDependencies(run, packageID); result < 0) return result;
  }
  run.contents.commit();
  std::vector<QMFileInfo> files;
  if (std::string error; getFilesForPackage(run.repo(), packageID, files, error) < 0) {
    run.log.error("Failed to get file list for package '", packageID, "' (reason :", error, ").");
    return -1;
  }
  return doBlueprint(run, makeSeedLines(files));
}

int initializeServerRoles(JobRun& run, const std::string& roles) {
  std::vector<std::string> names;
  splitList(roles, names);
  run.contents.commit();
  std::list<QMDependency> closure;
  try {
    loadServerRoleDependencies(run.repo(), run.familyID(), names, closure);
  } catch (const QMRepoException& failure) {
    run.log.error("Failed to get environment initialization data for server roles ", roles, because(failure.message()));
    return -1;
  }
  return addDestinations(run, closure);
}
