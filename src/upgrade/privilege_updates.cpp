/*
 * Brings privileges up to date and gives them to roles. enableManageBuild rewrites a privilege
 * that is found by its action number and links it to two roles with plain statements.
 * addBuildGroupPrivileges inserts three new privileges and then grants them through library calls
 * that find role and privilege by name, so the rows have to be there before the first grant.
 */
#include "libqmrepo/users/auth.h"
#include "upgrade/changes.h"

namespace {

struct NewPrivilege {
  const char* name;
  const char* description;
  QMPrivilege::ActionType action;
};

constexpr NewPrivilege kCreate{"Create Buildgroup", "The user is allowed to create  new Build Group.",
                               QMPrivilege::BuildGroupCreate};
constexpr NewPrivilege kManage{"Manage Buildgroup",
                               "The user is allowed to change the ownership, permissions and containing folder of "
                               "Build group for which he has write permissions.",
                               QMPrivilege::BuildGroupAttr};
constexpr NewPrivilege kAccess{
    "Access Buildgroup",
    "The user is allowed to examine Build group for which he has read permission, and "
    "change the name of, and add machines into, Buildgroups for which he has write permission.",
    QMPrivilege::BuildGroupData};

// Makes an SQL literal for insertRow and updateRow. It doubles no quotes, so it is only for
// constants that contain none.
std::string quoted(std::string_view constant) { return text::cat('\'', constant, '\''); }

std::vector<QMPrivilege> privilegesNamed(Repo* repo, const char* name) {
  std::vector<QMPrivilege> privileges;
  std::string errmsg;
  orThrow(getIdentifiedPrivilege(repo, -1, name, privileges, errmsg), errmsg);
  return privileges;
}

/// A repository without the role goes without the grant.
void grant(Repo* repo, const char* role, const NewPrivilege& privilege) {
  std::vector<QMRole> roles;
  std::string errmsg;
  orThrow(getIdentifiedRole(repo, -1, role, roles, errmsg), errmsg);
  if (roles.empty()) return;
  // A missing role has returned above, but a missing privilege is an error: at(0) throws on an
  // empty list.
  orThrow(addPrivilegeToRole(repo, privilegesNamed(repo, privilege.name).at(0), roles.front(), errmsg), errmsg);
}

}  // namespace

// The check asks for valid=1 as well, so a row with this action that is not yet valid still counts
// as pending.
Change enableManageBuild() {
  const auto apply = [](const UpdateContext& context) {
    updateRow(context.repo, "privileges",
              {{"name", quoted("Manage Build")},
               {"description", quoted("The user is allowed to change the ownership, permissions and containing folder "
                                      "of Builds for which she has write permission.")},
               {"valid", "1"}},
              "action=9002");
    for (const char* role : {"Developer", "Operator1"}) {
      // The values are SQL expressions, which is why texts need quoted() while the two ids can be
      // subselects that the insert itself resolves.
      insertRow(context.repo, "roles_privileges",
                {{"role_id", text::cat("(SELECT id FROM roles WHERE name=", quoted(role), ")")},
                 {"privilege_id", "(SELECT id FROM privileges WHERE action=9002)"},
                 {"lmb", quoted("quillmor")},
                 {"lmd", "0"}});
    }
  };
  return {yieldsRow("SELECT id FROM privileges WHERE action=9002 AND valid=1"), apply};
}

Change addBuildGroupPrivileges() {
  const auto apply = [](const UpdateContext& context) {
    for (const auto& [name, description, action] : {kCreate, kManage, kAccess}) {
      insertRow(context.repo, "privileges",
                {{"name", quoted(name)},
                 {"description", quoted(description)},
                 {"action", text::cat(static_cast<int>(action))},
                 {"valid", "1"}});
    }
    // As far as the roles exist, Operator1 gains kCreate and kAccess, Administrator gains kManage
    // and kAccess, and the other two gain kAccess alone.
    grant(context.repo, "Operator1", kCreate);
    grant(context.repo, "Operator1", kAccess);
    grant(context.repo, "Administrator", kManage);
    for (const char* role : {"Administrator", "Developer", "Dizedared Server Mgr"}) grant(context.repo, role, kAccess);
  };
  // Finding kCreate is enough, since the driver commits the three privileges and their grants
  // together or not at all.
  return {[](const UpdateContext& context) { return !privilegesNamed(context.repo, kCreate.name).empty(); }, apply};
}
