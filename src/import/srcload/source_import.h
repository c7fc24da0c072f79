// srcload imports a family's source tree, or one driver file as a package.
//
// The run is one transaction, so a run that is killed stores nothing. One that fails keeps what it had stored.
#pragma once

#include <string>

#include "common/options/tool_application.h"
#include "toolkit/import_records.h"

/// What the options say of a driver's package. The category serves a source package too.
struct PackageImport {
  std::string driverPath;
  std::string name;
  std::string version;
  std::string arch;
  /// Also chooses the mode: it is set by --importdir or --driver, whichever comes last.
  std::string categoryName;
  std::string categoryType;
};

class SourceImport : public ToolApplication {
 public:
  SourceImport() : ToolApplication({.helpEndsOptions = true}) {}

 private:
  OptionTable toolOptions() override;
  int work() override;

  void importDriver(Repo* repo) const;
  void importSource(Repo* repo) const;
  int findOrCreateSourcePackage(Repo* repo, int familyID, int distributionID) const;
  void addPackageGroup(Repo* repo, int packageID) const;
  void linkSourcePackage(Repo* repo, int familyID, int packageID) const;
  /// With the values that all of srcload's packages have.
  QMPackage packageRecord(Repo* repo, const std::string& name, const std::string& version,
                          const std::string& arch) const;

  FamilyKey family_;
  std::string provenance_;
  std::string importDir_;
  std::string fileList_;
  std::string osName_;
  bool keystead_ = false;
  PackageImport package_;
};
