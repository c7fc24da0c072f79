// What the families hold: in figures, and file by file. Both listings append, and return 0 or -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libqmrepo/catalogue/distributions.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/files/file_records.h"

struct QMSummaryData {
  int numPackages = 0;
  int numFiles = 0;
  std::int64_t totalSize = 0;
};

/// The figures of one distribution. The two records carry their ids and names, and do not count as loaded.
struct QMFamilySummary {
  explicit QMFamilySummary(Repo* repo) : family(repo), distribution(repo) {}

  QMFamily family;
  QMDistribution distribution;
  QMSummaryData summary;
};

/// The figures as they were last computed, ordered by family and distribution. Counts nothing itself.
int getFamilySummary(Repo* repository, std::vector<QMFamilySummary>& families, std::string& errmsg);

int findFilesForFamily(Repo* repository, int familyID, std::vector<QMFileInfo>& fileList, std::string& errmsg);
