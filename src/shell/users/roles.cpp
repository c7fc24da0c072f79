// The commands on roles: who holds them, and which privileges they grant.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/users/auth.h"

namespace QmshAuth {
namespace {

struct RoleRecord {
  int id = -1;
  std::string name;
};

struct PrivilegeRecord {
  int id = -1;
  std::string name;
  std::string description;
};

std::vector<RoleRecord> rolesOf(const qmt__getRoleInfoResponse& response) {
  return recordsOf(response.rinfo, [](const t__RoleInfo& role) { return RoleRecord{role.id, textOf(role.name)}; });
}

std::vector<PrivilegeRecord> privilegesOf(const qmt__getPrivilegeInfoResponse& response) {
  return recordsOf(response.pinfo, [](const t__PrivilegeInfo& privilege) {
    return PrivilegeRecord{privilege.id, textOf(privilege.name), textOf(privilege.description)};
  });
}

std::vector<RoleRecord> getAllRoles(ShellSession& session) {
  return rolesOf(session.call("Unable to find any roles", &Vux::getAllRoles));
}

std::vector<PrivilegeRecord> getAllPrivileges(ShellSession& session) {
  return privilegesOf(session.call("Unable to find any privileges", &Vux::getAllPrivileges));
}

/// A user, role or privilege as the command line names it.
struct Selector {
  std::string_view noun;
  std::string_view capitalised;
  int id;
  std::string name;

  bool given() const { return id > 0 || !name.empty(); }

  void require() const {
    if (!given()) fail("Either ", noun, " name or ", noun, " ID must be provided.");
  }

  /// In the listings an id overrules a name.
  Selector preferringId() const { return {noun, capitalised, id, id > 0 ? "" : name}; }

  template <class Record>
  Record findIn(const std::vector<Record>& records) const {
    const Record* record = findByIdOrName(records, id, name);
    if (!record) fail(capitalised, " not found (confirm values with 'print ", noun, "s' command).");
    return *record;
  }
};

Selector userOf(const AuthOptionData& options) { return {"user", "User", options.userId, options.userName}; }
Selector roleOf(const AuthOptionData& options) { return {"role", "Role", options.roleId, options.roleName}; }
Selector privilegeOf(const AuthOptionData& options) {
  return {"privilege", "Privilege", options.privilegeId, options.privilegeName};
}

// ---- Listings ----

std::vector<RoleRecord> selectRoles(ShellSession& session, const Selector& holder) {
  if (!holder.given()) return getAllRoles(session);
  const UserRecord user = holder.findIn(getAllUsers(session));
  return rolesOf(
      session.call(text::cat("Unable to find any roles for user '", user.name, '\''), &Vux::getRolesForUser, user.id));
}

std::vector<PrivilegeRecord> selectPrivileges(ShellSession& session, const Selector& granter) {
  if (!granter.given()) return getAllPrivileges(session);
  const RoleRecord role = granter.findIn(getAllRoles(session));
  return privilegesOf(session.call(text::cat("Unable to find any privileges for role '", role.name, '\''),
                                   &Vux::getPrivilegesForRole, role.id));
}

int printRolesCommand(ShellSession& session, const AuthOptionData& options) {
  const auto roles = selectRoles(session, userOf(options).preferringId());
  if (roles.empty()) {
    printError("No roles are accessible. ");
    return 0;
  }
  kIdAndName.printHeader();
  for (const RoleRecord& role : roles) kIdAndName.printRow(role.id, role.name);
  return 0;
}

int printPrivilegesCommand(ShellSession& session, const AuthOptionData& options) {
  const auto privileges = selectPrivileges(session, roleOf(options).preferringId());
  if (privileges.empty()) {
    printError("No privileges are accessible. ");
    return 0;
  }
  kIdAndName.printHeader();
  for (const PrivilegeRecord& privilege : privileges) {
    kIdAndName.printRow(privilege.id, privilege.name);
    if (options.full) printLine(kDetailIndent, privilege.description);
  }
  return 0;
}

// ---- Membership ----

/// A user or a privilege, and the role that it is to join or leave.
struct Membership {
  std::string_view noun;
  int memberId;
  std::string memberName;
  RoleRecord role;

  void change(ShellSession& session, std::string_view verb, std::string_view preposition, auto operation) const {
    session.callChecked(text::cat("Unable to ", verb, ' ', noun, " (name = ", memberName, ", id = ", memberId, ") ",
                                  preposition, " role (name = ", role.name, ", id = ", role.id, ')'),
                        operation, memberId, role.id);
  }
};

Membership resolve(ShellSession& session, const Selector& member, const auto& getCandidates, const Selector& role) {
  member.require();
  role.require();
  const auto found = member.findIn(getCandidates(session));
  return {member.noun, found.id, found.name, role.findIn(getAllRoles(session))};
}

Membership resolveUserAndRole(ShellSession& session, const AuthOptionData& options) {
  return resolve(session, userOf(options), getAllUsers, roleOf(options));
}

Membership resolvePrivilegeAndRole(ShellSession& session, const AuthOptionData& options) {
  return resolve(session, privilegeOf(options), getAllPrivileges, roleOf(options));
}

int addUserToRoleCommand(ShellSession& session, const AuthOptionData& options) {
  const Membership link = resolveUserAndRole(session, options);
  const auto held = rolesOf(session.call(text::cat("Unable to get existing roles for user '", link.memberName, '\''),
                                         &Vux::getRolesForUser, link.memberId));
  if (findByIdOrName(held, link.role.id, "")) {
    fail("User '", link.memberName, "' already has role '", link.role.name, "'.");
  }
  link.change(session, "add", "to", &Vux::addUserToRole);
  return 0;
}

int addPrivilegeToRoleCommand(ShellSession& session, const AuthOptionData& options) {
  const Membership link = resolvePrivilegeAndRole(session, options);
  const auto granted =
      privilegesOf(session.call(text::cat("Unable to get existing privileges for role '", link.role.name, '\''),
                                &Vux::getPrivilegesForRole, link.role.id));
  if (findByIdOrName(granted, link.memberId, "")) {
    fail("Role '", link.role.name, "' already has privilege '", link.memberName, "'.");
  }
  link.change(session, "add", "to", &Vux::addPrivilegeToRole);
  return 0;
}

int removeUserFromRoleCommand(ShellSession& session, const AuthOptionData& options) {
  resolveUserAndRole(session, options).change(session, "remove", "from", &Vux::removeUserFromRole);
  return 0;
}

int removePrivilegeFromRoleCommand(ShellSession& session, const AuthOptionData& options) {
  resolvePrivilegeAndRole(session, options).change(session, "remove", "from", &Vux::removePrivilegeFromRole);
  return 0;
}

const Option kRoleId("roleid", "r", "role id number", &AuthOptionData::roleId, Number{});
const Option kRole("role", "R", "role name", &AuthOptionData::roleName, NonEmptyText{});
const Option kPrivilegeId("privilegeid", "p", "privilege id number", &AuthOptionData::privilegeId, Number{});
const Option kPrivilege("privilege", "P", "privilege name", &AuthOptionData::privilegeName, NonEmptyText{});
const Option kFull("full", "f", "print full description of privileges", &AuthOptionData::full);

constexpr char kNamingUser[] = "User and role may be specified by ID or by name.";
constexpr char kNamingPrivilege[] = "Privilege and role may be specified by ID or by name.";

const CommandGroup<AuthOptionData> kCommands = {
    {.verb = "add",
     .noun = "privilegetorole",
     .options = {kPrivilegeId, kPrivilege, kRoleId, kRole},
     .help = {.lines = {"Adds the specified privilege to the specified role.", kNamingPrivilege}},
     .run = addPrivilegeToRoleCommand},
    {.verb = "add",
     .noun = "usertorole",
     .options = {kUserId, kUser, kRoleId, kRole},
     .help = {.lines = {"Grants access to the specified role for the specified user.", kNamingUser}},
     .run = addUserToRoleCommand},
    {.verb = "print",
     .noun = "privileges",
     .options = {kRoleId, kRole, kFull},
     .help = {.lines = {"Without specifying a role, all privileges will be printed.",
                        "Otherwise, only privileges that apply to that role will be printed."}},
     .run = printPrivilegesCommand},
    {.verb = "print",
     .noun = "roles",
     .options = {kUserId, kUser},
     .help = {.lines = {"Without specifying a user, all roles will be printed.",
                        "Otherwise, only roles that apply to that user will be printed."}},
     .run = printRolesCommand},
    {.verb = "remove",
     .noun = "privilegefromrole",
     .options = {kPrivilegeId, kPrivilege, kRoleId, kRole},
     .help = {.lines = {"Removes the specified privilege from the specified role.", kNamingPrivilege}},
     .run = removePrivilegeFromRoleCommand},
    {.verb = "remove",
     .noun = "userfromrole",
     .options = {kUserId, kUser, kRoleId, kRole},
     .help = {.lines = {"Denies access to the specified role for the specified user.", kNamingUser}},
     .run = removeUserFromRoleCommand},
};

}  // namespace
}  // namespace QmshAuth
