// How many packages, files and bytes a family holds: for each distribution, package group and file type.
//
// Counting a family is slow, so the figures are a snapshot in the table `summary_data`: counted anew on request, and
// brought up to date by an import for the package that it adds. The functions return 0, or -1 with `errmsg`.
// getFamilySummary reads the figures of the distributions.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/catalogue/family_listings.h"

/// The figures of one value of an attribute.
struct QMFilterSummary {
  std::string filter;
  QMSummaryData summary;
};

/// After a failure the old figures are still there.
int updateSummaryDataForFamily(Repo* repo, int familyID, std::string& errmsg);

/// Leaves the rows as updateSummaryDataForFamily would, provided that they were up to date before the package was
/// added; counts only the package, unless it carries attributes or the family has no summary yet.
int addPackageToSummaryData(Repo* repo, int familyID, int packageID, std::string& errmsg);

/// Appends the figures for FiletypeEAName or PackageGroupEAName. A row does not say which of the two it counts, so a
/// word that is both a file type and a package group yields both of its rows.
int getExtendedAttributeSummary(Repo* repository, int familyID, const std::string& attr,
                                std::vector<QMFilterSummary>& results, std::string& errmsg);
