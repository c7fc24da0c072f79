#include "service/frame/conversions.h"

void toSoapFileInfo(const Request& request, const QMFileInfo& file, t__FileInfo& info) {
  info.pathname = request.copy(file.pathname);
  info.FileId = file.fileID;
  info.family.name = request.copy(file.familyName);
  info.family.version = request.copy(file.familyVersion);
  info.family.release = request.copy("");
  info.family.arch = request.copy(file.familyArchitecture);
  info.family.id = file.familyID;
  info.distribution = request.copy(file.distributionName);
  info.distributionId = file.distributionID;
  info.pkg.name = request.copy(file.packageName);
  info.pkg.version = request.copy(file.packageVersion);
  info.pkg.release = request.copy(file.packageRelease);
  info.pkg.arch = request.copy(file.packageArchitecture);
  info.pkg.id = file.packageID;
  info.uid = file.userID;
  info.gid = file.groupID;
  info.size = file.size;
  info.isDirectory = file.isDirectory ? 1 : 0;
}

void toSoapNVRA(const Request& request, const QMFamily& family, t__NVRA& nvra) {
  nvra.name = request.copy(family.getName());
  nvra.version = request.copy(family.getVersion());
  nvra.arch = request.copy(family.getArch());
  nvra.id = family.getID();
}

std::vector<std::string> splitAtCommas(std::string_view list) {
  if (list.empty()) return {};
  return text::split(list, ',');
}
