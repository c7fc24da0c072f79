/*
 * Collects dependencies in two stages: first the direct ones of the named roles, then those of
 * each destination, with the result list serving as the work queue. Both stages share one set of
 * dependency ids, which keeps out repeats and lets the walk end even if dependencies form a
 * circle.
 */
#include "libqmrepo/platforms/role_closure.h"

#include <map>
#include <string_view>

#include "common/text.h"
#include "libqmrepo/platforms/server_roles.h"

namespace {

std::string_view dependencyTypeWord(QMDependencyType type) {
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

[[noreturn]] void failToGet(const QMRepoException& reason, const auto&... what) {
  throw QMRepoException(text::cat("Failed to get ", what..., " (reason: ", reason.message(), ")."));
}

/// Of two roles with one name, the older one counts.
std::map<std::string, int> roleIDsByName(Repo* repo, int familyID) {
  std::vector<QMServerRole> roles;
  try {
    QMServerRole::getServerRoles(repo, roles, familyID, 0);
    // Thrown inside the try block on purpose of wording: the handler below wraps it like a failed
    // read, with this text as the reason.
    if (roles.empty()) throw QMRepoException(text::cat("No server roles exist for family ID ", familyID, '.'));
  } catch (const QMRepoException& reason) {
    failToGet(reason, "server roles for family ID ", familyID);
  }
  std::map<std::string, int> ids;
  // emplace keeps the entry that is already there, so the role listed first wins. This relies on
  // getServerRoles listing the older one first.
  for (const QMServerRole& role : roles) ids.emplace(role.getName(), role.getID());
  return ids;
}

/// The source's dependencies that are new to `seen`, which learns of them. `name` tells the source in a failure.
std::vector<QMDependency> unseenDependencies(Repo* repo, int familyID, QMDependencyObject source, std::set<int>& seen,
                                             const auto&... name) {
  std::vector<QMDependency> found;
  try {
    QMDependency(repo, familyID, source, {}).getDependencies(found);
  } catch (const QMRepoException& reason) {
    failToGet(reason, "dependencies for ", dependencyTypeWord(source.type), name...);
  }
  // Testing and marking are one step, as insert reports whether the id was new. With 4 in `seen`,
  // a source with the dependencies 4 and 7 yields only 7, and `seen` then holds both.
  std::erase_if(found, [&](const QMDependency& dependency) { return !seen.insert(dependency.getID()).second; });
  return found;
}

}  // namespace

void loadServerRoleDependencies(Repo* repo, int familyID, const std::vector<std::string>& roleNames,
                                std::vector<QMDependency>& result) {
  const std::map<std::string, int> roles = roleIDsByName(repo, familyID);
  std::set<int> seen;
  for (const std::string& name : roleNames) {
    const auto role = roles.find(name);
    if (role == roles.end()) continue;
    const QMDependencyObject source(QM_DEP_TYPE_SERVER_ROLE, role->second);
    for (const QMDependency& dependency : unseenDependencies(repo, familyID, source, seen, " '", name, '\'')) {
      // A conditional dependency dropped here has already been marked as seen, so a deeper path to
      // it does not bring it back.
      if (dependency.getEnforcement() != QM_DEP_CONDITIONAL) result.push_back(dependency);
    }
  }
  // The list grows while it is walked.
  for (std::size_t next = 0; next < result.size(); ++next) {
    // The call may reallocate `result`, hence an index and not an iterator; source and enforcement
    // go in by value.
    appendDependenciesOf(repo, familyID, result[next].getDestination(), result[next].getEnforcement(), seen, result);
  }
}

void appendDependenciesOf(Repo* repo, int familyID, QMDependencyObject source, QMDepEnforcement via,
                          std::set<int>& seen, std::vector<QMDependency>& result) {
  const auto found = unseenDependencies(repo, familyID, source, seen, " (id = ", source.id, ')');
  // The lookup above must run even when nothing is appended, because it marks what lies behind a
  // conditional dependency.
  if (via != QM_DEP_CONDITIONAL) result.insert(result.end(), found.begin(), found.end());
}
