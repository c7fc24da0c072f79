// Lists of packages. Any user may look.
#include <unordered_map>

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/catalogue/package_info.h"
#include "service/frame/conversions.h"

namespace {

constexpr std::string_view kNoPackageData = ": Failed to get package data.";

/// Each package's oldest group attribute, by the package's id. A failure is only logged.
std::unordered_map<int, std::string> groupsOf(const Request& request, const std::vector<QMPackage>& packages) {
  std::vector<int> ids;
  ids.reserve(packages.size());
  for (const QMPackage& package : packages) ids.push_back(package.id);
  std::vector<QMExtendedAttribute> attributes;
  if (std::string errmsg;
      getPackageEAValuesForEAName(request.repo(), ids, PackageGroupEAName, attributes, errmsg) < 0) {
    for (const int id : ids) {
      request.log(text::cat(": Unable to get package group information for package ", id, " (reason: ", errmsg, ")."));
    }
  }
  std::unordered_map<int, std::string> groups;
  for (const QMExtendedAttribute& attribute : attributes) groups.try_emplace(attribute.obj_id, attribute.value);
  return groups;
}

/// What both kinds of list tell about a package.
void toSoapPackageIdentity(const Request& request, const QMPackage& package, t__PackageInfo& info) {
  info.id = package.id;
  info.os = request.copy(package.os);
  info.name = request.copy(package.name);
  info.version = request.copy(package.version);
  info.arch = request.copy(package.arch);
}

void toSoapPackageInfoArray(const Request& request, const std::vector<QMPackage>& packages,
                            qmt__ArrayOfPackageInfo& list) {
  auto groups = groupsOf(request, packages);
  request.fill(list, packages, [&](const Request&, const QMPackage& package, t__PackageInfo& info) {
    toSoapPackageIdentity(request, package, info);
    info.distid = package.distributionID;
    info.familyid = package.familyID;
    info.release = request.copy(package.release);
    info.packager = request.copy(package.packager);
    info.vendor = request.copy(package.vendor);
    info.buildtime = static_cast<int>(package.buildtime);
    info.buildhost = request.copy(package.buildhost);
    info.group = request.copy(groups[package.id]);
    info.lmb = request.copy(package.lmb);
    info.lmd = static_cast<int>(package.lmd);
  });
}

/// Identifies the caller, and answers with what the lookup finds.
void listPackages(Request& request, const char* hmac, qmt__ArrayOfPackageInfoResponse& response,
                  std::string_view failed, const auto& lookup, const auto&... arguments) {
  request.identify(hmac);
  toSoapPackageInfoArray(request, request.list<QMPackage>(failed, lookup, arguments...), response.packages);
}

}  // namespace

int qmt__getAllPackages(soap* context, const char* hmac, qmt__ArrayOfPackageInfoResponse& response) {
  return serve(context, __func__,
               [&](Request& request) { listPackages(request, hmac, response, kNoPackageData, getAllPackages); });
}

int qmt__getPackagesForFamily(soap* context, const char* hmac, int familyID,
                              qmt__ArrayOfPackageInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    listPackages(request, hmac, response, kNoPackageData, getPackagesForFamily, familyID);
  });
}

int qmt__getSourcePackageForFamily(soap* context, const char* hmac, int familyID,
                                   qmt__ArrayOfPackageInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    listPackages(request, hmac, response, ": Failed to get source package data.", getSourcePackageForFamily, familyID);
  });
}

int qmt__getIdentifiedPackages(soap* context, const char* hmac, int packageid, const char* name,
                               qmt__ArrayOfPackageInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkArgument(packageid > 0 || !isEmpty(name), "Either a valid package ID or name must be specified.");
    const std::string wanted(text::orEmpty(name));
    listPackages(request, hmac, response,
                 text::cat(": Failed to get package data for package (id = ", packageid, ") named '", wanted, "'."),
                 getIdentifiedPackages, packageid, wanted);
  });
}

int qmt__getPackagesWithExtendedAttribute(soap* context, const char* hmac, int familyID, const char* EAName,
                                          const char* EAValue, int EAFolder, int match,
                                          qmt__ArrayOfPackageInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(familyID, "family")
        .id(EAFolder, "folder")
        .present(EAName, "attribute name")
        .present(EAValue, "attribute value")
        .expect(match >= 0, "Invalid (negative) match parameter. ")
        .check();
    listPackages(request, hmac, response, ": Failed to get packages.", getPackagesWithExtendedAttribute, familyID,
                 EAName, EAValue, EAFolder, match != 0);
  });
}

int qmt__getPackagesInfo(soap* context, const char* hmac, int familyID, const char* categoryName,
                         qmt__ArrayOfPackageInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    const std::string category(text::orEmpty(categoryName));
    const auto rows =
        request.list<QMPackageInfo>(": Failed to get package info.", QMPackageInfo::getPackageInfo, familyID, category);
    request.fill(response.packages, rows, [&](const Request&, const QMPackageInfo& row, t__PackageInfo& info) {
      toSoapPackageIdentity(request, row.qmp_, info);
      info.dentryname = request.copy(row.getDentryPathName());
      info.categoryname = request.copy(category);
      info.categorytype = request.copy(row.category.getType());
    });
  });
}
