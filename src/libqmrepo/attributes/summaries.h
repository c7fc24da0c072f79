// How many packages, files and bytes a family holds: for each distribution, package group and file type.
//
// Counting is slow, so the figures are a snapshot in the table `summary_data` that is renewed on request only. Both
// functions return 0, or -1 with `errmsg`. getFamilySummary reads the figures of the distributions.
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

/// Appends the figures for FiletypeEAName or PackageGroupEAName. A row does not say which of the two it counts, so a
/// word that is both a file type and a package group yields both of its rows.
int getExtendedAttributeSummary(Repo* repository, int familyID, const std::string& attr,
                                std::vector<QMFilterSummary>& results, std::string& errmsg);
