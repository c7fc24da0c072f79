#include "libqmrepo/catalogue/package_info.h"

#include <string_view>

#include "libqmrepo/sqlite/query.h"

namespace {

constexpr std::string_view InfoQuery = R"(
  SELECT p.id, p.name, p.version, p.arch, p.os, d.filename, c.type
  FROM packages p JOIN package_categories c ON c.id = p.category JOIN dentries d ON d.package = p.id
  WHERE p.family = ? AND c.name = ?
  ORDER BY p.id, d.FileId)";

QMPackageInfo readPackageInfo(Stmt& row) {
  QMPackageInfo info;
  row.collectInto(info.qmp_.id, info.qmp_.name, info.qmp_.version, info.qmp_.arch, info.qmp_.os, info.qmd_.pathname);
  info.category.setType(row.collectText());
  return info;
}

}  // namespace

int QMPackageInfo::getPackageInfo(Repo* repository, int familyID, const std::string& categoryName,
                                  std::vector<QMPackageInfo>& packageList, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repository, QM_STMT_getPackageInfo1, InfoQuery, familyID, categoryName)
        .appendTo(packageList, readPackageInfo);
    return 0;
  });
}
