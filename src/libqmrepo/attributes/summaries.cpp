#include "libqmrepo/attributes/summaries.h"

#include <algorithm>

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

// The distribution rows of one package. Its attribute rows are never counted alone: where they belong among the stored
// rows cannot be told, so a package that has any has its family counted anew. Whether it has some is asked of its own
// attributes, since a query for their values would have SQLite start from every object that has the attribute.
constexpr std::string_view kPackageByDistribution = R"(
  SELECT d.id, '', COUNT(DISTINCT p.id), COUNT(*), SUM(de.FileSize)
  FROM packages p
  JOIN distributions d ON d.id = p.distribution AND d.family = p.family
  JOIN dentries de ON de.package = p.id AND de.family = p.family
  WHERE p.family = ? AND p.id = ? GROUP BY d.id)";

constexpr std::string_view kPackageHasAttributeRows = R"(
  SELECT EXISTS (
    SELECT 1 FROM packages p JOIN dentries de ON de.package = p.id AND de.family = p.family
    WHERE p.family = ?1 AND p.id = ?2
      AND EXISTS (SELECT 1 FROM package_attributes attr WHERE attr.object_id = p.id AND attr.attr_name = ?3))
  OR EXISTS (
    SELECT 1 FROM dentries de WHERE de.family = ?1 AND de.package = ?2
      AND EXISTS (SELECT 1 FROM dentry_attributes attr WHERE attr.object_id = de.FileId AND attr.attr_name = ?4)))";

constexpr std::string_view kInsertRow = R"(
  INSERT INTO summary_data(family_id, distribution_id, attr_value, num_packages, num_files, total_size, lmb, lmd)
  VALUES(?, ?, ?, ?, ?, ?, 'quillmor', ?))";

QMSummaryData readFigures(Stmt& row) {
  QMSummaryData figures;
  row.collectInto(figures.numPackages, figures.numFiles, figures.totalSize);
  return figures;
}

SummaryRow readRow(Stmt& row) { return SummaryRow{row.collectInteger(), row.collectText(), readFigures(row)}; }

/// The rows in the order of their ids, which is that of the counts.
std::vector<SummaryRow> stored(Repo* repo, int familyID) {
  return query(repo, QM_STMT_getSummaryData,
               "SELECT distribution_id, attr_value, num_packages, num_files, total_size FROM summary_data"
               " WHERE family_id = ? ORDER BY id",
               familyID)
      .all(readRow);
}

/// Distributions first, then package groups, then file types: each in the order of its key.
std::vector<SummaryRow> count(Repo* repo, int familyID) {
  auto rows = query(repo, QM_STMT_getGeneralFamilySummary, kByDistribution, familyID).all(readRow);
  query(repo, QM_STMT_getPackageGroupSummary, kByPackageGroup, PackageGroupEAName, familyID).appendTo(rows, readRow);
  query(repo, QM_STMT_getFiletypeSummary, kByFiletype, FiletypeEAName, familyID).appendTo(rows, readRow);
  return rows;
}

bool isAttributeRow(const SummaryRow& row) { return row.distribution == -1; }

/// The distribution rows of one package alone.
std::vector<SummaryRow> countDistribution(Repo* repo, int familyID, int packageID) {
  return query(repo, QM_STMT_getGeneralPackageSummary, kPackageByDistribution, familyID, packageID).all(readRow);
}

/// Whether the package would add to the rows of a package group or a file type.
bool hasAttributeRows(Repo* repo, int familyID, int packageID) {
  return query(repo, QM_STMT_getPackageAttributeSummary, kPackageHasAttributeRows, familyID, packageID,
               PackageGroupEAName, FiletypeEAName)
             .value<int>()
             .value_or(0) != 0;
}

/// A new package is one more of its distribution's packages, and its entries are more of its entries.
void addDistributionRow(std::vector<SummaryRow>& rows, const SummaryRow& added) {
  const auto place = std::ranges::find_if(
      rows, [&](const SummaryRow& row) { return isAttributeRow(row) || row.distribution >= added.distribution; });
  if (place == rows.end() || place->distribution != added.distribution) {
    rows.insert(place, added);
    return;
  }
  QMSummaryData& figures = place->figures;
  figures.numPackages += added.figures.numPackages;
  figures.numFiles += added.figures.numFiles;
  figures.totalSize += added.figures.totalSize;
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

/// Rewritten whole, so that ids, order and dates are those of a fresh count.
void replaceSummary(Repo* repo, int familyID, const std::vector<SummaryRow>& rows) {
  Transaction transaction(repo);
  clearSummaryDataForFamily(repo, familyID);
  addDataToSummary(repo, familyID, rows);
  transaction.commit();
}

}  // namespace

int updateSummaryDataForFamily(Repo* repo, int familyID, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    replaceSummary(repo, familyID, count(repo, familyID));
    return 0;
  });
}

int addPackageToSummaryData(Repo* repo, int familyID, int packageID, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    std::vector<SummaryRow> rows = stored(repo, familyID);
    // Where an attribute row belongs among the stored ones cannot be told from them; nor can a summary that was
    // never made be added to.
    if (rows.empty() || hasAttributeRows(repo, familyID, packageID)) {
      rows = count(repo, familyID);
    } else {
      for (const SummaryRow& row : countDistribution(repo, familyID, packageID)) addDistributionRow(rows, row);
    }
    replaceSummary(repo, familyID, rows);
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
