// A family's server roles by name. A role that is there is never changed. Failures are thrown as QMRepoException.
#pragma once

#include <map>
#include <string>

#include "import/roles/family_writer.h"

struct NewRole {
  std::string name;
  std::string displayName = {};
  std::string description = {};
  bool visible = true;
  bool base = false;
};

class RoleTable {
 public:
  explicit RoleTable(FamilyWriter& writer);

  QMDependencyObject findOrCreate(const NewRole& role);

 private:
  FamilyWriter& writer_;
  std::map<std::string, int> ids_;
};
