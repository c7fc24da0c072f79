#include "libqmrepo/catalogue/packages.h"

#include <optional>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/record/table.h"

namespace {

const Table<QMPackage> kPackages{"packages",
                                 {{"id", &QMPackage::id},
                                  {"distribution", &QMPackage::distributionID},
                                  {"family", &QMPackage::familyID},
                                  {"os", &QMPackage::os},
                                  {"name", &QMPackage::name},
                                  {"version", &QMPackage::version},
                                  {"release", &QMPackage::release},
                                  {"arch", &QMPackage::arch},
                                  {"packager", &QMPackage::packager},
                                  {"vendor", &QMPackage::vendor},
                                  {"buildtime", &QMPackage::buildtime},
                                  {"buildhost", &QMPackage::buildhost},
                                  {"lmb", &QMPackage::lmb},
                                  {"lmd", &QMPackage::lmd},
                                  {"category", &QMPackage::category}}};

constexpr std::string_view kWithFiles = " JOIN dentries d ON d.package = packages.id AND d.family = packages.family";
constexpr std::string_view kWithAttributes = " JOIN package_attributes attr ON attr.object_id = packages.id";

/// Appends a package for each matching row of the join.
void load_packages(QuerySite site, QMLibqmStmtId statement, std::string_view join, const Where& where,
                   std::string_view order, std::vector<QMPackage>& packages) {
  const std::string sql = text::cat(kPackages.sql().select, join, where.sql(), " ORDER BY ", order);
  query(std::move(site), statement, sql, where.values()).forEach([&](Stmt& row) {
    kPackages.read(row, packages.emplace_back());
  });
}

/// The family's first source-package link decides, whatever kind of object it points to.
std::optional<int> sourcePackageOf(Repo* repo, int familyID) {
  std::vector<QMDependency> links;
  QMDependency(repo, familyID, {}, {}).setDomain(QM_DOM_SOURCE_PKG).getAllDependencies(links);
  if (links.empty()) return std::nullopt;
  return links.front().getDestination().id;
}

}  // namespace

int newPackage(Repo* repository, const QMPackage& package, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    QMPackage stamped = package;
    stamped.lmd = secondsNow();
    return kPackages.inserting(repository, QM_STMT_newPackage, stamped).insert();
  });
}

int getFilesForPackage(Repo* repository, int packageID, std::vector<QMFileInfo>& fileList, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (!libqmrepoValidRecordId(packageID)) throw QMInvalidKeyException("Bad package ID");
    const std::string sql = selectFiles("p.id = ? ORDER BY de.FileId");
    return readqmfilerows(fileList, query(repository, QM_STMT_getFilesForPackage, sql, packageID).row());
  });
}

int getAllPackages(Repo* repository, std::vector<QMPackage>& info, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    kPackages.select(repository, QM_STMT_getAllPackageInfo, Where(), info);
    return 0;
  });
}

int getIdentifiedPackages(Repo* repository, int packageID, const std::string& name, std::vector<QMPackage>& info,
                          std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const bool byID = libqmrepoValidRecordId(packageID);
    if (!byID && name.empty()) {
      throw QMInvalidKeyException(text::cat("Bad package ID (id ", packageID, ") yet no package name provided"));
    }
    kPackages.select(repository, QM_STMT_getPackageInfo, byID ? Where("id = ?", packageID) : Where("name = ?", name),
                     info);
    return 0;
  });
}

int getPackagesForFamily(Repo* repository, int family_id, std::vector<QMPackage>& info, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const int source = sourcePackageOf(repository, family_id).value_or(-1);
    kPackages.select(repository, QM_STMT_getAllPackageInfo, Where("family = ? AND id != ?", family_id, source), info);
    return 0;
  });
}

int getSourcePackageForFamily(Repo* repository, int family_id, std::vector<QMPackage>& info, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const std::optional<int> source = sourcePackageOf(repository, family_id);
    return source ? getIdentifiedPackages(repository, *source, "", info, errmsg) : 0;
  });
}

int getPackagesWithExtendedAttribute(Repo* repository, int familyID, const std::string& EAName,
                                     const std::string& EAValue, int EAFolder, bool match, std::vector<QMPackage>& info,
                                     std::string& errmsg) {
  if (familyID < 1 || EAFolder < 1) {
    errmsg = familyID < 1 ? "Invalid family ID for package search." : "Invalid folder ID for package search.";
    QMLoggerLogmsg(errmsg);
    return -1;
  }
  return reportingErrors(errmsg, [&] {
    Where where("packages.family = ? AND attr.folder = ?", familyID, EAFolder);
    where.addIf(!EAName.empty(), "attr.attr_name = ?", EAName)
        .addIf(!EAValue.empty(), match ? "attr.attr_value = ?" : "attr.attr_value != ?", EAValue);
    load_packages(repository, QM_STMT_getPackagesWithEA, kWithAttributes, where, "attr.id", info);
    return 0;
  });
}

void getProviderOfFilename(Repo* repository, int familyID, const std::string& filename,
                           std::vector<QMPackage>& packages) {
  load_packages({repository, "getProviderOfFilename: "}, QM_STMT_getPackageForFilename, kWithFiles,
                Where("d.family = ? AND d.filename = ?", familyID, filename), "d.FileId", packages);
}

void getProviderOfPathname(Repo* repository, int familyID, const std::string& pathname,
                           std::vector<QMPackage>& packages) {
  load_packages({repository, "getProviderOfPathname: "}, QM_STMT_getPackageForPathname, kWithFiles,
                Where("d.family = ? AND d.pathname = ?", familyID, pathname), "d.FileId", packages);
}
