/*
 * Walks the groups in order of id, obtains a role for each, and links it to the roles of included
 * groups and to packages. RoleTable supplies the roles by name, so a group can refer to one whose
 * turn comes later. Plain package requirements look only at the selected packages, while
 * conditional ones also reach into the rest of the family. Links go out through FamilyWriter, and
 * a refused one does not stop those that follow.
 */
#include "import/pkgroleload/group_roles.h"

#include "common/text.h"
#include "import/pkgroleload/links.h"
#include "import/roles/role_table.h"
#include "libqmrepo/recipes/role_closure.h"

namespace {

// The comparison is exact. A type that matches none of the four words gives QM_DEP_UNKNOWN, and
// the link is still submitted with that value.
QMDepEnforcement enforcementFromType(std::string_view type) {
  for (const auto enforcement : {QM_DEP_MANDATORY, QM_DEP_DEFAULT, QM_DEP_OPTIONAL, QM_DEP_CONDITIONAL}) {
    if (type == enforcementWord(enforcement)) return enforcement;
  }
  return QM_DEP_UNKNOWN;
}

NewRole describeRole(const PackageGroup& group) {
  // Only the exact text "false" hides a role, so a missing element leaves it visible. A base role
  // needs "false" here and "true" for default; a visible default group is not a base role.
  const bool hidden = group.uservisible == "false";
  return {.name = group.id,
          .displayName = group.name,
          .description = group.description,
          .visible = !hidden,
          .base = hidden && group.default_ == "true"};
}

class GroupLinker {
 public:
  GroupLinker(const PackageGroups& groups, const ImportPackages& packages, FamilyWriter& writer, Poco::Logger& logger)
      : groups_(groups), packages_(packages), writer_(writer), logger_(logger), roles_(writer) {}

  void link(const PackageGroup& group) {
    const auto role = roleOf(group);
    if (!role) return;
    for (const std::string& id : group.groupReferences) {
      // A reference to a group that the file does not contain is skipped without a message, and
      // at() below depends on this check.
      if (!groups_.contains(id)) continue;
      if (const auto included = roleOf(groups_.at(id))) addMember(*role, *included, QM_DEP_MANDATORY);
    }
    for (const PackageRequirement& requirement : group.packageRequirements) linkRequirement(*role, requirement);
  }

 private:
  std::optional<LinkEnd> roleOf(const PackageGroup& group) {
    // The role may not exist yet, so the label starts without an id and serves the error message
    // as it is. LinkEnd adds the id afterwards, as in "server role 'base' (id = 7)".
    const std::string label = text::cat("server role '", group.id, '\'');
    try {
      return LinkEnd(roles_.findOrCreate(describeRole(group)), label);
    } catch (const QMRepoException& error) {
      logger_.error(text::cat("Database error creating new ", label, " (reason: ", error.message(), ")."));
      return std::nullopt;
    }
  }

  void linkRequirement(const LinkEnd& role, const PackageRequirement& requirement) {
    const QMDepEnforcement enforcement = enforcementFromType(requirement.type);
    const auto selected = packagesNamed(packages_.selected, requirement.name);
    // Without a condition, the role is linked directly to each selected package of that name. A
    // name that is not among them adds nothing.
    if (requirement.requires_.empty()) {
      for (const QMPackage& package : selected) addMember(role, LinkEnd(package), enforcement);
      return;
    }
    // Either package of a pair may have come with an earlier import.
    for (const QMPackage& package : selected) {
      for (const QMPackage& condition : packagesNamed(packages_.family, requirement.requires_)) {
        addPair(role, LinkEnd(condition), LinkEnd(package), enforcement);
      }
    }
    // The loop above covers pairs whose wanted package is selected, and this one pairs whose
    // condition is. If only A is selected and B is in the family, "A beside B" is found above and
    // "B beside A" here.
    for (const QMPackage& condition : packagesNamed(packages_.selected, requirement.requires_)) {
      for (const QMPackage& package : packagesNamed(packages_.family, requirement.name)) {
        addPair(role, LinkEnd(condition), LinkEnd(package), enforcement);
      }
    }
  }

  // Stores the link from the condition to the package first, because the role's own link needs its
  // id. If the pair is refused, the role gets no link for it.
  void addPair(const LinkEnd& role, const LinkEnd& condition, const LinkEnd& package, QMDepEnforcement enforcement) {
    const QMDependency pair = writer_.link(condition.object, package.object, QM_DOM_SERVER_ROLE, QM_DEP_CONDITIONAL);
    const auto id = storeOrLog(writer_, logger_, pair,
                               text::cat("conditional dependency for ", package.label, " on ", condition.label));
    if (!id) return;
    // The pair itself already expresses the condition, so the role needs it outright: conditional
    // becomes mandatory. Other types carry over, and an optional package makes an optional pair.
    addMember(role, LinkEnd({QM_DEP_TYPE_DEPENDENCY, *id}, "dependency"),
              enforcement == QM_DEP_CONDITIONAL ? QM_DEP_MANDATORY : enforcement);
  }

  void addMember(const LinkEnd& role, const LinkEnd& member, QMDepEnforcement enforcement) {
    addDependency(writer_, logger_, role, member, QM_DOM_SERVER_ROLE, enforcement);
  }

  const PackageGroups& groups_;
  const ImportPackages& packages_;
  FamilyWriter& writer_;
  Poco::Logger& logger_;
  RoleTable roles_;
};

}  // namespace

void importServerRoles(const PackageGroups& groups, const ImportPackages& packages, FamilyWriter& writer,
                       Poco::Logger& logger) {
  GroupLinker linker(groups, packages, writer, logger);
  for (const auto& [id, group] : groups) linker.link(group);
}
