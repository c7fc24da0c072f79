// The options that the commands which list packages share with those which change them.
#pragma once

#include <optional>
#include <string>

#include "shell/frame/options.h"

enum class FileOrder { ById, BySize, ByPath, ByBaseName };

struct PackageOptionData {
  std::optional<int> packageId;
  std::string packageName;
  std::optional<int> familyId;

  bool full = false;
  bool listFiles = false;
  FileOrder sortFiles = FileOrder::ById;

  int fileId = -1;
  int distributionId = -1;
  std::string version;
  std::string release;
  std::string arch;
  std::string osName;
  std::string packager;
  std::string vendor;
  std::string buildHost;
  std::optional<int> buildTime;
};

inline const Option kPackageFamilyId("familyid", "F", "family id number", &PackageOptionData::familyId,
                                     positiveId("family id"));
inline const Option kPackageName("packagename", "n", "package name", &PackageOptionData::packageName, NonEmptyText{});
