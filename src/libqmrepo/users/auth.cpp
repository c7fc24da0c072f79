/*
 * Reads and writes users, roles, privileges and the links between them with SQL of its own. Each
 * kind of record has a selection and a read() that belong together; list() joins the selection to
 * a caller's clauses and appends a record for each row. identify() chooses between a search by id
 * and one by name, and change() runs the statements that return no rows. Database access goes
 * through reportingErrors(), which turns a failure into `errmsg` and a result of -1.
 */
#include "libqmrepo/users/auth.h"

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

namespace {

// The columns have to stay in the order in which read() collects them. The space at the end of
// each selection matters, since the clauses are joined on directly.
constexpr std::string_view kUsers = "SELECT id, name, folder, system_uid, system_guid, lmd FROM users ";
// The id is qualified because getRolesForUser() joins a link table that has an id too.
constexpr std::string_view kRoles = "SELECT roles.id, name FROM roles ";
// The filter on `valid` sits in an inner query so that callers can add a WHERE or a JOIN of their
// own and still get only privileges in force.
constexpr std::string_view kPrivileges =
    "SELECT p.id, name, description, action FROM (SELECT * FROM privileges WHERE valid = 1) p ";

void read(Stmt& row, QMUser& user) {
  row.collectInto(user.id, user.name, user.folder, user.systemUID, user.systemGUID, user.lmd);
}

void read(Stmt& row, QMRole& role) { row.collectInto(role.id, role.name); }

void read(Stmt& row, QMPrivilege& privilege) {
  row.collectInto(privilege.id, privilege.name, privilege.description, privilege.action);
}

// The arguments after `errmsg` fill the question marks in order. Rows are appended as they arrive,
// so the list keeps what it held before, and also the rows read before a failure.
int list(Repo* repo, QMLibqmStmtId id, std::string_view selection, std::string_view clauses, auto& records,
         std::string& errmsg, const auto&... arguments) {
  return reportingErrors(errmsg, [&] {
    query(repo, id, text::cat(selection, clauses), arguments...).forEach([&](Stmt& row) {
      read(row, records.emplace_back());
    });
    return 0;
  });
}

// A valid id wins and the name is then ignored: id 7 with the name "ann" looks for 7 only, while
// -1 with "ann" looks for the name. With neither, no query runs and the message reads "Bad user ID
// (-1) and no user name provided."
int identify(Repo* repo, QMLibqmStmtId statement, std::string_view selection, std::string_view noun, int id,
             const std::string& name, auto& records, std::string& errmsg) {
  if (libqmrepoValidRecordId(id)) return list(repo, statement, selection, "WHERE id = ?", records, errmsg, id);
  if (!name.empty()) return list(repo, statement, selection, "WHERE name = ? ORDER BY id", records, errmsg, name);
  errmsg = text::cat("Bad ", noun, " ID (", id, ") and no ", noun, " name provided.");
  return -1;
}

// Returns 0 once the statement has run; how many rows it touched is not passed on.
int change(Repo* repo, QMLibqmStmtId id, std::string_view sql, std::string& errmsg, const auto&... arguments) {
  return reportingErrors(errmsg, [&] {
    query(repo, id, sql, arguments...).execute();
    return 0;
  });
}

}  // namespace

// Of the user only the name, the UID and the GUID are stored. The id, folder and lmd it carries
// are ignored: the folder is always 1 and the time is now.
int newUser(Repo* repo, const QMUser& user, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const int id =
        query(repo, QM_STMT_newUser,
              "INSERT INTO users(name, system_uid, system_guid, folder, lmb, lmd) VALUES(?, ?, ?, 1, 'quillmor', ?)",
              user.name, user.systemUID, user.systemGUID, secondsNow())
            .insert();
    // Thrown inside the lambda, so the caller sees -1 and the message rather than an exception.
    if (!libqmrepoValidRecordId(id)) throw QMClassException("Unable to get new user ID, user not created");
    return id;
  });
}

// Overwrites all of these columns, so the user should be read first and then altered. One built
// with just an id and a name would reset the UID to 0, the GUID to empty and the folder to 1. The
// lmd comes from the clock, not from the record.
int setUserInfo(Repo* repo, const std::string& lmb, const QMUser& user, std::string& errmsg) {
  return change(repo, QM_STMT_setUserInfo,
                "UPDATE users SET name = ?, system_uid = ?, system_guid = ?, folder = ?, lmb = ?, lmd = ? WHERE id = ?",
                errmsg, user.name, user.systemUID, user.systemGUID, user.folder, lmb, secondsNow(), user.id);
}

int getAllUsers(Repo* repo, std::vector<QMUser>& users, std::string& errmsg) {
  return list(repo, QM_STMT_getAllUsers, kUsers, "ORDER BY id", users, errmsg);
}

int getAllRoles(Repo* repo, std::vector<QMRole>& roles, std::string& errmsg) {
  return list(repo, QM_STMT_getAllRoles, kRoles, "ORDER BY id", roles, errmsg);
}

int getAllPrivileges(Repo* repo, std::vector<QMPrivilege>& privileges, std::string& errmsg) {
  return list(repo, QM_STMT_getAllPrivileges, kPrivileges, "ORDER BY id", privileges, errmsg);
}

// This and the next two lookups differ only in their selection and in the noun that the error
// message uses.
int getIdentifiedUser(Repo* repo, int userID, const std::string& userName, std::vector<QMUser>& users,
                      std::string& errmsg) {
  return identify(repo, QM_STMT_getIdentifiedUser, kUsers, "user", userID, userName, users, errmsg);
}

int getIdentifiedRole(Repo* repo, int roleID, const std::string& roleName, std::vector<QMRole>& roles,
                      std::string& errmsg) {
  return identify(repo, QM_STMT_getIdentifiedRole, kRoles, "role", roleID, roleName, roles, errmsg);
}

int getIdentifiedPrivilege(Repo* repo, int privilegeID, const std::string& privilegeName,
                           std::vector<QMPrivilege>& privileges, std::string& errmsg) {
  return identify(repo, QM_STMT_getIdentifiedPrivilege, kPrivileges, "privilege", privilegeID, privilegeName,
                  privileges, errmsg);
}

int getRolesForUser(Repo* repo, const QMUser& user, std::vector<QMRole>& roles, std::string& errmsg) {
  // Sorted by the link and not by the role: a user given role 5 and then role 2 gets them as 5, 2.
  // A user id without links gives an empty list and 0.
  return list(repo, QM_STMT_getRolesForUser, kRoles,
              "JOIN users_roles link ON link.role_id = roles.id WHERE link.user_id = ? ORDER BY link.id", roles, errmsg,
              user.id);
}

int getPrivilegesForRole(Repo* repo, const QMRole& role, std::vector<QMPrivilege>& privileges, std::string& errmsg) {
  // Joins the filtered privileges, so a link to one that is not in force yields no entry, though
  // the link itself stays stored.
  return list(repo, QM_STMT_getPrivilegesForRole, kPrivileges,
              "JOIN roles_privileges link ON link.privilege_id = p.id WHERE link.role_id = ? ORDER BY p.id", privileges,
              errmsg, role.id);
}

int addUserToRole(Repo* repo, const QMUser& user, const QMRole& role, std::string& errmsg) {
  return change(repo, QM_STMT_addUserToRole,
                "INSERT INTO users_roles(user_id, role_id, lmb, lmd) VALUES(?, ?, 'quillmor', ?)", errmsg, user.id,
                role.id, secondsNow());
}

// Deletes by the pair and not by a link's id, so one call also clears a role that was given twice.
int removeUserFromRole(Repo* repo, const QMUser& user, const QMRole& role, std::string& errmsg) {
  return change(repo, QM_STMT_removeUserFromRole, "DELETE FROM users_roles WHERE user_id = ? AND role_id = ?", errmsg,
                user.id, role.id);
}

// The privilege comes first among the parameters but second in the SQL. Both ids are plain
// integers, so swapping them would compile and link the wrong records.
int addPrivilegeToRole(Repo* repo, const QMPrivilege& privilege, const QMRole& role, std::string& errmsg) {
  return change(repo, QM_STMT_addPrivilegeToRole,
                "INSERT INTO roles_privileges(role_id, privilege_id, lmb, lmd) VALUES(?, ?, 'quillmor', ?)", errmsg,
                role.id, privilege.id, secondsNow());
}

// Only the link goes; the privilege remains for other roles.
int removePrivilegeFromRole(Repo* repo, const QMPrivilege& privilege, const QMRole& role, std::string& errmsg) {
  return change(repo, QM_STMT_removePrivilegeFromRole,
                "DELETE FROM roles_privileges WHERE role_id = ? AND privilege_id = ?", errmsg, role.id, privilege.id);
}
