// srvroleload imports a directory of Windows role files as the server roles of one family.
#pragma once

#include <string>

#include "import/roles/tag_package.h"
#include "import/srvroleload/role_set.h"

class WindowsRoleImport : public TagPackage {
 private:
  int work() override;

  WindowsRoleSet readRoleSet() const;
  /// Null if the file cannot be read, which is logged, or is not well-formed, which is not.
  xml::Document readXmlDataFile(const std::string& path) const;
};
