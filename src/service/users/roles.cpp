// Roles: which users have them, and which privileges they hold.
#include <algorithm>

#include "service/frame/request.h"
#include "serviceStub.h"

namespace {

constexpr std::string_view kReadOnlyRole = "Dizedared Server Mgr";

void toSoapRole(const Request& request, const QMRole& role, t__RoleInfo& info) {
  info.id = role.id;
  info.name = request.copy(role.name);
}

void toSoapPrivilege(const Request& request, const QMPrivilege& privilege, t__PrivilegeInfo& info) {
  info.id = privilege.id;
  info.name = request.copy(privilege.name);
  info.description = request.copy(privilege.description);
}

/// The user, role or privilege that the request names. `missing` is the phrase for an id without one.
template <class Row>
Row specified(const Request& request, const auto& getIdentified, std::string_view kind, int id,
              std::string_view missing) {
  const std::string failed = text::cat(": Failed to find specified ", kind, " (id = ", id, ").");
  return firstOrFault(request.list<Row>(failed, getIdentified, id, ""), missing, kind, id);
}

QMUser specifiedUser(const Request& request, int id, std::string_view missing) {
  return specified<QMUser>(request, getIdentifiedUser, "user", id, missing);
}

QMRole specifiedRole(const Request& request, int id, std::string_view missing) {
  return specified<QMRole>(request, getIdentifiedRole, "role", id, missing);
}

QMPrivilege specifiedPrivilege(const Request& request, int id, std::string_view missing) {
  return specified<QMPrivilege>(request, getIdentifiedPrivilege, "privilege", id, missing);
}

QMRole modifiableRole(const Request& request, int id, std::string_view missing) {
  QMRole role = specifiedRole(request, id, missing);
  if (role.name == kReadOnlyRole) {
    throw clientFault(text::cat(": Unable to modify role '", role.name, "'."),
                      "Role is Dizedared internal use and is read-only.");
  }
  return role;
}

template <class Row>
bool isAmong(const Row& row, const std::vector<Row>& rows) {
  return std::ranges::count(rows, row.id, &Row::id) > 0;
}

}  // namespace

int qmt__getAllRoles(soap* context, const char* hmac, qmt__getRoleInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::AuthData});
    const auto roles = request.list<QMRole>(": Failed to get role data.", getAllRoles);
    request.fill(response.rinfo, roles, toSoapRole, "role info");
  });
}

int qmt__getRolesForUser(soap* context, const char* hmac, int userID, qmt__getRoleInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(userID, "user");
    request.authorize(hmac, {QMPrivilege::AuthData});
    const auto roles = request.list<QMRole>(text::cat(": Failed to get role data for user (id = ", userID, ")."),
                                            getRolesForUser, QMUser{.id = userID});
    request.fill(response.rinfo, roles, toSoapRole, "role info");
  });
}

int qmt__addUserToRole(soap* context, const char* hmac, int userID, int roleID, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(userID, "user").id(roleID, "role").check();
    request.authorize(hmac, {QMPrivilege::AuthData});
    const std::string unable = text::cat(": Unable to grant role (id = ", roleID, ") to user ");
    const QMUser user = specifiedUser(request, userID, text::cat(unable, "(id = ", userID, ")."));
    const QMRole role = specifiedRole(request, roleID, text::cat(unable, '\'', user.name, "'."));

    const auto held = request.list<QMRole>(text::cat(": Failed to get existing roles for user '", user.name, "'."),
                                           getRolesForUser, user);
    if (isAmong(role, held)) {
      throw clientFault(text::cat(": Unable to grant role '", role.name, "' to user '", user.name, "'."),
                        "User already has role.");
    }
    request.call(text::cat(": Failed to add user '", user.name, "' to role '", role.name, "'."), addUserToRole, user,
                 role);
  });
}

int qmt__removeUserFromRole(soap* context, const char* hmac, int userID, int roleID, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(userID, "user").id(roleID, "role").check();
    request.authorize(hmac, {QMPrivilege::AuthData});
    const QMUser user =
        specifiedUser(request, userID, text::cat(": Unable to remove a role from user (id = ", userID, ")."));
    const QMRole role = specifiedRole(
        request, roleID, text::cat(": Unable to remove role (id = ", roleID, ") from user '", user.name, "'."));
    request.call(text::cat(": Failed to remove user '", user.name, "' from role '", role.name, "'."),
                 removeUserFromRole, user, role);
  });
}

int qmt__getAllPrivileges(soap* context, const char* hmac, qmt__getPrivilegeInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    request.authorize(hmac, {QMPrivilege::AuthData});
    const auto privileges = request.list<QMPrivilege>(": Failed to get privilege data.", getAllPrivileges);
    request.fill(response.pinfo, privileges, toSoapPrivilege, "privilege info");
  });
}

int qmt__getPrivilegesForRole(soap* context, const char* hmac, int roleID, qmt__getPrivilegeInfoResponse& response) {
  return serve(context, __func__, [&](Request& request) {
    checkId(roleID, "role");
    request.authorize(hmac, {QMPrivilege::AuthData});
    const auto privileges =
        request.list<QMPrivilege>(text::cat(": Failed to get privilege data for role (id = ", roleID, ")."),
                                  getPrivilegesForRole, QMRole{.id = roleID});
    request.fill(response.pinfo, privileges, toSoapPrivilege, "privilege info");
  });
}

int qmt__addPrivilegeToRole(soap* context, const char* hmac, int privilegeID, int roleID, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(privilegeID, "privilege").id(roleID, "role").check();
    request.authorize(hmac, {QMPrivilege::AuthData});
    const std::string toRoleID = text::cat(" to role (id = ", roleID, ").");
    const QMPrivilege privilege = specifiedPrivilege(
        request, privilegeID, text::cat(": Unable to add privilege (id = ", privilegeID, ')', toRoleID));
    const QMRole role =
        modifiableRole(request, roleID, text::cat(": Unable to add privilege '", privilege.name, '\'', toRoleID));

    const std::string grant = text::cat("add privilege '", privilege.name, "' to role '", role.name, "'.");
    const auto held = request.list<QMPrivilege>(
        text::cat(": Failed to get existing privileges for role '", role.name, "'."), getPrivilegesForRole, role);
    if (isAmong(privilege, held)) throw clientFault(": Unable to " + grant, "Role already has privilege.");
    request.call(": Failed to " + grant, addPrivilegeToRole, privilege, role);
  });
}

int qmt__removePrivilegeFromRole(soap* context, const char* hmac, int privilegeID, int roleID, t__status& /*status*/) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(privilegeID, "privilege").id(roleID, "role").check();
    request.authorize(hmac, {QMPrivilege::AuthData});
    const std::string unable =
        text::cat(": Unable to remove privilege (id = ", privilegeID, ") from role (id = ", roleID, ").");
    const QMPrivilege privilege = specifiedPrivilege(request, privilegeID, unable);
    const QMRole role = modifiableRole(request, roleID, unable);
    request.call(text::cat(": Failed to remove privilege '", privilege.name, "' from role '", role.name, "'."),
                 removePrivilegeFromRole, privilege, role);
  });
}

int qmt__userIsDistOpsManager(soap* context, const char* hmac, t__status& status) {
  return serve(context, __func__, [&](Request& request) {
    request.identify(hmac);
    status = request.holds({QMPrivilege::ServiceMgr}) ? 0 : -1;
  });
}
