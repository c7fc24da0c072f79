#include "import/roles/role_table.h"

#include <vector>

#include "libqmrepo/platforms/server_roles.h"

RoleTable::RoleTable(FamilyWriter& writer) : writer_(writer) {
  constexpr int kAnyParent = 0;
  std::vector<QMServerRole> stored;
  QMServerRole::getServerRoles(writer.repo(), stored, writer.familyID(), kAnyParent);
  for (const QMServerRole& role : stored) ids_.emplace(role.getName(), role.getID());
}

QMDependencyObject RoleTable::findOrCreate(const NewRole& role) {
  if (!ids_.contains(role.name)) {
    QMServerRole record(writer_.repo(), role.name, writer_.familyID(), role.displayName);
    record.setDescription(role.description).setVisible(role.visible).setBase(role.base);
    ids_.emplace(role.name, writer_.store(record));
  }
  return {QM_DEP_TYPE_SERVER_ROLE, ids_.at(role.name)};
}
