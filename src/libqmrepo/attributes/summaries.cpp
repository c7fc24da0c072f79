#include "libqmrepo/attributes/summaries.h"

#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/transaction.h"

namespace {

/// Counts either a distribution or an attribute's value.
struct SummaryRow {
  int distribution = -1;
  std::string attrValue;
  QMSummaryData figures;
};

constexpr std::string_view kByDistribution = R"(
  SELECT d.id, '', COUNT(DISTINCT p.id), COUNT(*), SUM(de.FileSize)
  FROM distributions d
  JOIN packages p ON p.distribution = d.id AND p.family = d.family
  JOIN dentries de ON de.package = p.id AND de.family = d.family
  WHERE d.family = ? GROUP BY d.id)";

// An object may carry the same value twice; DISTINCT keeps its bytes from being added twice.
constexpr std::string_view kByPackageGroup = R"(
  SELECT -1, attr.attr_value, COUNT(DISTINCT p.id), COUNT(*), SUM(de.FileSize)
  FROM (SELECT DISTINCT object_id, attr_value FROM package_attributes WHERE attr_name = ?) attr
  JOIN packages p ON p.id = attr.object_id
  JOIN dentries de ON de.package = p.id AND de.family = p.family
  WHERE p.family = ? GROUP BY attr.attr_value)";

constexpr std::string_view kByFiletype = R"(
  SELECT -1, attr_value, COUNT(DISTINCT package), COUNT(*), SUM(FileSize)
  FROM (SELECT DISTINCT attr.attr_value, de.FileId, de.package, de.FileSize
        FROM dentry_attributes attr JOIN dentries de ON de.FileId = attr.object_id
        WHERE attr.attr_name = ? AND de.family = ?)
  GROUP BY attr_value)";

constexpr std::string_view kInsertRow = R"(
  INSERT INTO summary_data(family_id, distribution_id, attr_value, num_packages, num_files, total_size, lmb, lmd)
  VALUES(?, ?, ?, ?, ?, ?, 'quillmor', ?))";

QMSummaryData readFigures(Stmt& row) {
  QMSummaryData figures;
  row.collectInto(figures.numPackages, figures.numFiles, figures.totalSize);
  return figures;
}

std::vector<SummaryRow> count(Repo* repo, int familyID) {
  const auto read = [](Stmt& row) { return SummaryRow{row.collectInteger(), row.collectText(), readFigures(row)}; };
  auto rows = query(repo, QM_STMT_getGeneralFamilySummary, kByDistribution, familyID).all(read);
  query(repo, QM_STMT_getPackageGroupSummary, kByPackageGroup, PackageGroupEAName, familyID).appendTo(rows, read);
  query(repo, QM_STMT_getFiletypeSummary, kByFiletype, FiletypeEAName, familyID).appendTo(rows, read);
  return rows;
}

void clearSummaryDataForFamily(Repo* repo, int familyID) {
  query(repo, QM_STMT_clearSummaryData, "DELETE FROM summary_data WHERE family_id = ?", familyID).execute();
}

void addDataToSummary(Repo* repo, int familyID, const std::vector<SummaryRow>& rows) {
  for (const auto& [distribution, attrValue, figures] : rows) {
    query(repo, QM_STMT_updateSummaryData, kInsertRow, familyID, distribution, attrValue, figures.numPackages,
          figures.numFiles, figures.totalSize, secondsNow())
        .execute();
  }
}

}  // namespace

int updateSummaryDataForFamily(Repo* repo, int familyID, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const std::vector<SummaryRow> rows = count(repo, familyID);
    Transaction transaction(repo);
    clearSummaryDataForFamily(repo, familyID);
    addDataToSummary(repo, familyID, rows);
    transaction.commit();
    return 0;
  });
}

int getExtendedAttributeSummary(Repo* repository, int familyID, const std::string& attr,
                                std::vector<QMFilterSummary>& results, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto list = [&](QMLibqmStmtId id, std::string_view table) {
      const auto sql = text::cat(
          "SELECT attr_value, num_packages, num_files, total_size FROM summary_data s WHERE family_id = ?"
          " AND distribution_id = -1 AND EXISTS (SELECT 1 FROM ",
          table, " attr WHERE attr.attr_name = ? AND attr.attr_value = s.attr_value) ORDER BY id");
      query(repository, id, sql, familyID, attr).appendTo(results, [](Stmt& row) {
        return QMFilterSummary{row.collectText(), readFigures(row)};
      });
      return 0;
    };
    if (attr == FiletypeEAName) return list(QM_STMT_getFiletypeEASummary, "dentry_attributes");
    if (attr == PackageGroupEAName) return list(QM_STMT_getPkgGroupEASummary, "package_attributes");
    throw QMRangeException("sumarizing data on attribute " + attr + " not supported");
  });
}
