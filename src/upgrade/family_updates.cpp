/*
 * Fills in what families of an older repository lack: their system, their flags, a source package
 * for their media and their kernel dependencies. The families table carries the state between the
 * steps. deriveFamilyFlags sets the two flags from package lookups, moveSourceMedia goes by them
 * and sets the source flag itself, and addKernelDependencies passes over a family without the
 * packages flag, so the flags have to be derived first. A failed package lookup ends a whole step,
 * whereas a family whose media or kernels cause trouble is reported and the loop goes on.
 */
#include <algorithm>
#include <iostream>

#include "libqmrepo/catalogue/kernels.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/sqlite/transaction.h"
#include "upgrade/changes.h"

namespace {

constexpr std::string_view kFailure = "Unable to update families: ";

std::vector<QMFamily> allFamilies(Repo* repo, std::string_view failure) {
  std::vector<QMFamily> families;
  failingAs(failure, [&] { QMFamily::getAllFamilies(repo, families); });
  return families;
}

bool hasFlag(const QMFamily& family, QMFamilyFlag flag) { return family.getFlags().isSet(flag); }

void addFlag(QMFamily& family, QMFamilyFlag flag) {
  // A flag that is set already costs no write.
  if (hasFlag(family, flag)) return;
  failingAs(kFailure, [&] { checkAndPush(family.setFlags(family.getFlags().set(flag))); });
}

/// What one of the package lookups finds for the family.
std::vector<QMPackage> packagesOf(Repo* repo, const QMFamily& family, decltype(getPackagesForFamily) lookup) {
  std::vector<QMPackage> packages;
  std::string errmsg;
  // Finding no packages is no error and gives an empty list. Only a nonzero result throws, and
  // applyUpdate then gives up the whole step.
  if (lookup(repo, family.getID(), packages, errmsg) != 0) {
    throw QMUpdateException("Unable to get package list for family - " + errmsg);
  }
  return packages;
}

/// A family whose media cannot be moved stays as it was, and holds nobody else up.
bool tryToConvert(Repo* repo, const QMFamily& family) {
  try {
    // This opens inside the transaction that applyUpdate holds for the step. A throw from the
    // conversion skips the commit below.
    Transaction transaction(repo);
    convertFamilySourceMedia(repo, family);
    transaction.commit();
    return true;
  } catch (const QMUpdateException& error) {
    std::cerr << "Warning: unable to update source data for family.\n" << error.message() << '\n';
    return false;
  }
}

}  // namespace

Change giveFamiliesSystems() {
  const auto apply = [](const UpdateContext& context) {
    for (auto& family : allFamilies(context.repo, "Unable to get families list - ")) {
      const auto packages = packagesOf(context.repo, family, getPackagesForFamily);
      // Without packages there is nothing to take a system from, and front() needs an element. The
      // family's os stays as it is.
      if (packages.empty()) continue;
      failingAs(text::cat("Unable to update family ID ", family.getID(), ": "),
                [&] { checkAndPush(family.setOS(packages.front().os)); });
    }
  };
  return {yieldsRow("SELECT os FROM families WHERE os IS NOT NULL"), apply};
}

// A family for which only the package lookup finds something ends with QM_FAMILY_FLAG_HAS_PACKAGES
// alone, which is the state that moveSourceMedia takes as pending.
Change deriveFamilyFlags() {
  const auto apply = [](const UpdateContext& context) {
    for (auto& family : allFamilies(context.repo, kFailure)) {
      if (!packagesOf(context.repo, family, getSourcePackageForFamily).empty())
        addFlag(family, QM_FAMILY_FLAG_HAS_SOURCE);
      if (!packagesOf(context.repo, family, getPackagesForFamily).empty()) addFlag(family, QM_FAMILY_FLAG_HAS_PACKAGES);
    }
  };
  return {yieldsRow("SELECT id FROM families where flags!=0"), apply};
}

Change moveSourceMedia() {
  const auto isApplied = [](const UpdateContext& context) {
    return std::ranges::none_of(allFamilies(context.repo, kFailure), [](const QMFamily& family) {
      return hasFlag(family, QM_FAMILY_FLAG_HAS_PACKAGES) && !hasFlag(family, QM_FAMILY_FLAG_HAS_SOURCE);
    });
  };
  const auto apply = [](const UpdateContext& context) {
    for (auto& family : allFamilies(context.repo, "Unable to get family data for update: ")) {
      if (hasFlag(family, QM_FAMILY_FLAG_HAS_SOURCE)) continue;
      // The flag follows only a committed move. A family that could not be converted stays without
      // it, yet the step succeeds.
      if (tryToConvert(context.repo, family)) addFlag(family, QM_FAMILY_FLAG_HAS_SOURCE);
    }
  };
  return {isApplied, apply};
}

Change addKernelDependencies() {
  const auto apply = [](const UpdateContext& context) {
    std::vector<QMFamily> families;
    QMFamily::getAllFamilies(context.repo, families);
    std::cout << "Generating kernel file dependencies for families - this might take a while..." << std::endl;
    for (const auto& family : families) {
      if (!hasFlag(family, QM_FAMILY_FLAG_HAS_PACKAGES)) continue;
      std::cout << "Generating kernel dependencies for " << family.getName() << std::endl;
      std::string errmsg;
      // A negative result concerns this family only, so it is printed and the next one gets its
      // turn.
      if (addKernelDepsForFamily(context.repo, family, errmsg) < 0) std::cerr << errmsg << "\nContinuing.\n";
    }
  };
  return {yieldsRow(text::cat("SELECT id FROM dependencies WHERE domain=", int{QM_DOM_KERNEL})), apply};
}
