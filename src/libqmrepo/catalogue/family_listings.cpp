#include "libqmrepo/catalogue/family_listings.h"

#include <string_view>

#include "libqmrepo/files/dentries.h"
#include "libqmrepo/sqlite/query.h"

namespace {

// The rows that summarise an attribute's value have no distribution, and so drop out of the join.
constexpr std::string_view kSummaries = R"(
  SELECT f.id, f.name, f.os, f.version, f.arch, d.id, d.name, sd.num_packages, sd.num_files, sd.total_size
  FROM families f
    JOIN distributions d ON d.family = f.id
    JOIN summary_data sd ON sd.family_id = f.id AND sd.distribution_id = d.id
  ORDER BY f.id, d.id)";

QMFamilySummary readSummary(Stmt& row) {
  QMFamilySummary item(row.getRepo());
  item.family.setID(row.collectInteger());
  item.family.setName(row.collectText());
  item.family.setOS(row.collectText());
  item.family.setVersion(row.collectText());
  item.family.setArch(row.collectText());
  item.distribution.setID(row.collectInteger());
  item.distribution.setName(row.collectText());
  item.distribution.setFamilyID(item.family.getID());
  row.collectInto(item.summary.numPackages, item.summary.numFiles, item.summary.totalSize);
  return item;
}

}  // namespace

int getFamilySummary(Repo* repository, std::vector<QMFamilySummary>& families, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repository, QM_STMT_getRepositoryContentsSummary, kSummaries).appendTo(families, readSummary);
    return 0;
  });
}

int findFilesForFamily(Repo* repository, int familyID, std::vector<QMFileInfo>& fileList, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (!libqmrepoValidRecordId(familyID)) throw QMInvalidKeyException("Family ID is invalid.");
    query(repository, QM_STMT_findFilesForFamily, selectFiles("f.id = ? ORDER BY de.FileId"), familyID)
        .appendTo(fileList, readFlatFileRow);
    return 0;
  });
}
