// New packages, and handing files to them.
#include <algorithm>
#include <tuple>

#include "libqmrepo/catalogue/distributions.h"
#include "libqmrepo/catalogue/package_transfer.h"
#include "libqmrepo/files/dentries.h"
#include "service/frame/conversions.h"

namespace {

/// What makes two packages the same.
auto keyOf(const QMPackage& package) {
  return std::tie(package.familyID, package.distributionID, package.name, package.version, package.release,
                  package.arch);
}

/// The distribution need not be one of the family's.
void checkPlace(const Request& request, int familyID, int distID) {
  request.load<QMFamily>(familyID, "family", ": Unable to create new package.",
                         text::cat(": Failed to get data for family (id = ", familyID, ")."));
  request.load<QMDistribution>(distID, "distribution", ": Unable to get distribution data.",
                               text::cat(": Failed to get data for distribution (id = ", distID, ")."));
}

void refuseDuplicate(const Request& request, const QMPackage& package) {
  const auto namesakes =
      request.list<QMPackage>(": Failed to get existing packages.", getIdentifiedPackages, -1, package.name);
  if (std::ranges::count(namesakes, keyOf(package), keyOf) == 0) return;
  throw clientFault(text::cat(": Unable to create new package '", package.name, "' for family (id = ", package.familyID,
                              ") and distribution (id = ", package.distributionID, ")."),
                    "Package with specified parameters already exists.");
}

/// Returns the id that the file has in the package.
int handleMoveOrCopyFileToPackage(Request& request, const char* hmac, int packageID, int fileID,
                                  QMPackage::MoveOrCopy mode) {
  checkId(packageID, "package");
  checkId(fileID, "file");
  request.identify(hmac);

  const std::string deed = text::cat(mode == QMPackage::DOMOVE ? "move" : "copy", " file (id = ", fileID,
                                     ") to package (id = ", packageID, ").");
  const std::string fileFailed = text::cat(": Failed to get file data for file (id = ", fileID, ").");
  firstOrFault(request.list<QMBFile>(fileFailed, getFileStats, fileID), ": Unable to " + deed, "file", fileID);
  const std::string packageFailed = text::cat(": Failed to get package data for package (id = ", packageID, ").");
  firstOrFault(request.list<QMPackage>(packageFailed, getIdentifiedPackages, packageID, ""), ": Unable to " + deed,
               "package", packageID);
  return request.call(": Failed to " + deed, moveOrCopyFileToPackage, packageID, fileID, mode);
}

}  // namespace

int qmt__newPackage(soap* context, const char* hmac, int familyID, int distID, const char* os, const char* name,
                    const char* version, const char* release, const char* arch, const char* packager,
                    const char* vendor, const char* buildhost, int buildtime, qmt__newPackageResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    Arguments()
        .id(familyID, "family")
        .id(distID, "distribution")
        .nonEmpty(os, "OS name")
        .nonEmpty(name, "package name")
        .nonEmpty(version, "version name")
        .nonEmpty(release, "release name")
        .nonEmpty(arch, "arch name")
        .nonEmpty(packager, "packager name")
        .nonEmpty(vendor, "vendor name")
        .nonEmpty(buildhost, "buildhost name")
        .check();
    request.authorize(hmac, {QMPrivilege::PackageCreate});
    checkPlace(request, familyID, distID);
    const QMPackage package{.distributionID = distID,
                            .familyID = familyID,
                            .os = os,
                            .name = name,
                            .version = version,
                            .release = release,
                            .arch = arch,
                            .packager = packager,
                            .vendor = vendor,
                            .buildtime = buildtime,
                            .buildhost = buildhost,
                            .lmb = request.user()};
    refuseDuplicate(request, package);
    response.id = request.call(text::cat(": Failed to create new package '", name, "'."), newPackage, package);
  });
}

int qmt__moveFileToPackage(soap* context, const char* hmac, int newpackageid, int existingfileid,
                           qmt__moveOrCopyFileToPackageResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    response.id = handleMoveOrCopyFileToPackage(request, hmac, newpackageid, existingfileid, QMPackage::DOMOVE);
  });
}

int qmt__copyFileToPackage(soap* context, const char* hmac, int newpackageid, int existingfileid,
                           qmt__moveOrCopyFileToPackageResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    response.id = handleMoveOrCopyFileToPackage(request, hmac, newpackageid, existingfileid, QMPackage::DOCOPY);
  });
}
