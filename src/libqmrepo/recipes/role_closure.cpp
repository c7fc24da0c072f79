#include "libqmrepo/recipes/role_closure.h"

#include <algorithm>

#include "libqmrepo/platforms/server_roles.h"

namespace {

/// Runs the step, and wraps its failure in one that says what was being read.
void reading(const std::string& what, const auto& step) {
  try {
    step();
  } catch (const QMRepoException& error) {
    throw QMRepoException(text::cat("Failed to get ", what, " (reason: ", error.message(), ")."));
  }
}

std::vector<QMServerRole> rolesOf(Repo* repo, int familyID) {
  std::vector<QMServerRole> roles;
  reading(text::cat("server roles for family ID ", familyID), [&] {
    QMServerRole::getServerRoles(repo, roles, familyID, 0);
    if (roles.empty()) throw QMRepoException(text::cat("No server roles exist for family ID ", familyID, '.'));
  });
  return roles;
}

std::vector<QMDependency> unseenDependenciesOf(Repo* repo, int familyID, const QMDependencyObject& source,
                                               const std::string& description, std::set<int>& seen) {
  std::vector<QMDependency> found;
  reading("dependencies for " + description, [&] { QMDependency(repo, familyID, source, {}).getDependencies(found); });
  std::erase_if(found, [&](const QMDependency& dependency) { return !seen.insert(dependency.getID()).second; });
  return found;
}

}  // namespace

void loadServerRoleDependencies(Repo* repo, int familyID, const std::vector<std::string>& roleNames,
                                std::list<QMDependency>& result) {
  std::set<int> seen;
  const std::vector<QMServerRole> roles = rolesOf(repo, familyID);
  for (const std::string& name : roleNames) {
    const auto role = std::ranges::find(roles, name, &QMServerRole::getName);
    if (role == roles.end()) continue;
    const QMDependencyObject source(QM_DEP_TYPE_SERVER_ROLE, role->getID());
    const std::string description = text::cat("server role '", name, '\'');
    for (const QMDependency& dependency : unseenDependenciesOf(repo, familyID, source, description, seen)) {
      if (dependency.getEnforcement() != QM_DEP_CONDITIONAL) result.push_back(dependency);
    }
  }

  // The list is its own queue: what is appended is reached in its turn.
  for (const QMDependency& via : result) {
    appendDependenciesOf(repo, familyID, via.getDestination(), via.getEnforcement(), seen, result);
  }
}

void appendDependenciesOf(Repo* repo, int familyID, const QMDependencyObject& source, QMDepEnforcement via,
                          std::set<int>& seen, std::list<QMDependency>& result) {
  const std::string description = text::cat(dependencyTypeWord(source.type), " (id = ", source.id, ')');
  const auto below = unseenDependenciesOf(repo, familyID, source, description, seen);
  if (via != QM_DEP_CONDITIONAL) result.insert(result.end(), below.begin(), below.end());
}

std::string dependencyTypeWord(int type) {
  switch (type) {
    case QM_DEP_TYPE_SERVER_ROLE: return "server role";
    case QM_DEP_TYPE_TESAPP: return "application";
    case QM_DEP_TYPE_PACKAGE: return "package";
    case QM_DEP_TYPE_DENTRY: return "file";
    case QM_DEP_TYPE_DEPENDENCY: return "dependency";
    case QM_DEP_TYPE_FAMILY: return "family";
    case QM_DEP_TYPE_RECIPE: return "recipe";
    case QM_DEP_TYPE_UCI_TABLE: return "UCI table";
    default: return "UNKNOWN";
  }
}

std::string enforcementWord(int enforcement) {
  switch (enforcement) {
    case QM_DEP_OPTIONAL: return "optional";
    case QM_DEP_DEFAULT: return "default";
    case QM_DEP_MANDATORY: return "mandatory";
    case QM_DEP_CONDITIONAL: return "conditional";
    default: return "UNKNOWN";
  }
}
