// pkgroleload turns a distribution's package groups into server roles, and its packages' requirements into links.
#pragma once

#include <string>

#include "import/pkgroleload/package_groups.h"
#include "import/roles/tag_package.h"

class GroupImport : public TagPackage {
 private:
  int work() override;

  /// From the family's stored file, or else from the import directory, whose file is then stored.
  PackageGroups loadGroups(Repo* repo, int familyID) const;
  std::string findGroupsFile() const;
};
