#include <gmock/gmock.h>

#include <thread>

#include "common/text.h"
#include "libqmrepo/sqlite/transaction.h"
#include "support/programs.h"
#include "support/service.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;

constexpr int kActive = 1;
constexpr int kDeleted = 3;

class Users : public ServiceTest {
 protected:
  int create(const char* name) {
    qmt__newUserResponse created;
    EXPECT_EQ(answer(service.newUser(kAdmin, name, created)), kOk);
    return created.id;
  }

  int idOf(const std::string& table, const std::string& condition) const {
    return std::stoi(sql("SELECT id FROM " + table + " WHERE " + condition));
  }

  std::string listUsersAs(const char* identity) { return answer(service.getAllUsers(identity, users)); }

  const int administrators = idOf("roles", "name = 'Administrator'");
  const int developers = idOf("roles", "name = 'Developer'");
  const int authData = idOf("privileges", "action = 10001");
  qmt__getUserInfoResponse users;
  t__status status = -1;
};

TEST_F(Users, RolesAndTheirPrivilegesDecideFromTheNextRequestOn) {
  const uid_t uid = installation.addAccount("ann");
  const int ann = create("ann");
  EXPECT_EQ(listUsersAs("ann"), kForbidden);
  EXPECT_THAT(daemonLog(), HasSubstr("#getAllUsers: No roles are available for user 'ann'.\n"));

  ASSERT_EQ(answer(service.addUserToRole(kAdmin, ann, developers, status)), kOk);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listUsersAs("ann"), kForbidden);
  EXPECT_THAT(daemonLog(), HasSubstr(": Required privileges are unavailable to user 'ann' for the current request:\n"));
  EXPECT_THAT(daemonLog(), HasSubstr("] " + sql("SELECT name FROM privileges WHERE action = 10001") + "\n"));

  ASSERT_EQ(answer(service.addPrivilegeToRole(kAdmin, authData, developers, status)), kOk);
  ASSERT_EQ(listUsersAs("ann/anything/else"), kOk);
  EXPECT_THAT(itemsOf(users.uinfo, [](const auto& user) { return text::cat(user.name, ' ', user.systemUid); }),
              testing::Contains(text::cat("ann ", uid)));
  qmt__getRoleInfoResponse roles;
  ASSERT_EQ(answer(service.getRolesForUser("ann", ann, roles)), kOk);
  EXPECT_THAT(itemsOf(roles.rinfo, &t__RoleInfo::name), ElementsAre(StrEq("Developer")));

  ASSERT_EQ(answer(service.removePrivilegeFromRole(kAdmin, authData, developers, status)), kOk);
  EXPECT_EQ(listUsersAs("ann"), kForbidden);
  ASSERT_EQ(answer(service.addUserToRole(kAdmin, ann, administrators, status)), kOk);
  EXPECT_EQ(listUsersAs("ann"), kOk);
  ASSERT_EQ(answer(service.removeUserFromRole(kAdmin, ann, administrators, status)), kOk);
  EXPECT_EQ(listUsersAs("ann"), kForbidden);
}

// The installation's files hold the host's accounts after its own, and a host may have an ann of its own, as the README
// has the administrator make, in groups of its own.
TEST_F(Users, AnAccountOfTheInstallationHidesTheHostsOfTheSameName) {
  for (const auto& [file, lines] : {std::pair{"etc/passwd", "ann:x:47001:47001::/home/ann:/bin/sh\n"},
                                    std::pair{"etc/group", "ann:x:47001:\nstaff:x:50:root,ann\n"}}) {
    const std::filesystem::path path = installation.root() / file;
    writeFile(path, readFile(path) + lines);
  }
  const uid_t uid = installation.addAccount("ann");
  Command id = installation.command({"qmsh"});
  id.arguments = {"id", "ann"};
  EXPECT_EQ(capture(id).output, text::cat("uid=", uid, "(ann) gid=", uid, "(ann) groups=", uid, "(ann)\n"));
  create("ann");
  ASSERT_EQ(listUsersAs(kAdmin), kOk);
  EXPECT_THAT(itemsOf(users.uinfo, [](const auto& user) { return text::cat(user.name, ' ', user.systemUid); }),
              testing::Contains(text::cat("ann ", uid)));
}

TEST_F(Users, ADeletedUserIsRefusedAndANamesakeInheritsNothing) {
  const char* ann = addUser("ann", {QMPrivilege::AuthData});
  const int first = idOf("users", "name = 'ann'");
  ASSERT_EQ(answer(service.setUserInfo(kAdmin, first, kDeleted, status)), kOk);
  EXPECT_EQ(listUsersAs(ann),
            "Client: Failed to identify requesting user. | User 'ann' is not a valid Dizedared user.");

  const int second = create("ann");
  EXPECT_EQ(listUsersAs(ann), kForbidden);
  ASSERT_EQ(answer(service.addUserToRole(kAdmin, second, administrators, status)), kOk);
  EXPECT_EQ(listUsersAs(ann), kOk);
  EXPECT_EQ(
      answer(service.setUserInfo(kAdmin, first, kActive, status)),
      "Client: Unable to move user 'ann' into the active folder. | Active user with the same name already exists.");
}

TEST_F(Users, TheAdministratorGetsOneRecordAndCannotBeLockedOut) {
  sql("DELETE FROM users");
  ASSERT_EQ(listUsersAs(kAdmin), kOk);
  ASSERT_EQ(answer(service.setUserInfo(kAdmin, users.uinfo.__ptr->id, kDeleted, status)), kOk);
  EXPECT_EQ(listUsersAs(kAdmin), kOk);
  EXPECT_EQ(sql("SELECT name, folder FROM users"), "qmadmin|3");
}

// The service waits for another program to end its write.
TEST_F(Users, TheAdministratorsRecordOutwaitsAnotherProgramsCommit) {
  sql("DELETE FROM users");
  {
    Transaction held(repo);
    const std::size_t logged = daemonLog().size();
    const std::jthread committing([&] {
      EXPECT_TRUE(eventually([&] { return daemonLog().find("waiting up to 30 s", logged) != std::string::npos; }));
      held.commit();
    });
    EXPECT_EQ(listUsersAs(kAdmin), kOk);
  }
  EXPECT_EQ(sql("SELECT name FROM users"), "qmadmin");
}

TEST_F(Users, RefusalsSayWhatIsWrong) {
  addUser("ann", {QMPrivilege::AuthData});
  const int ann = idOf("users", "name = 'ann'");
  const int role = idOf("roles", "name = 'ann'");
  qmt__newUserResponse created;
  EXPECT_EQ(answer(service.newUser(kAdmin, "ann", created)),
            "Client: Unable to create new user 'ann'. | Active user with the same name already exists.");
  EXPECT_EQ(answer(service.newUser(kAdmin, "a<b&c", created)),
            "Client: Unable to get system user data. | User 'a<b&c' not found on system.");
  EXPECT_EQ(answer(service.addUserToRole(nullptr, 0, -2, status)),
            "Client: Bad request parameter. | Invalid user ID (0). Invalid role ID (-2). ");
  EXPECT_EQ(
      answer(service.addUserToRole(kAdmin, ann, 99, status)),
      "Client: Unable to grant role (id = 99) to user 'ann'. | No available role record exists for role (id = 99).");
  EXPECT_EQ(answer(service.addUserToRole(kAdmin, ann, role, status)),
            "Client: Unable to grant role 'ann' to user 'ann'. | User already has role.");
  EXPECT_THAT(answer(service.addPrivilegeToRole(kAdmin, authData, role, status)),
              testing::EndsWith("' to role 'ann'. | Role already has privilege."));
  EXPECT_EQ(answer(service.removePrivilegeFromRole(kAdmin, authData, idOf("roles", "name LIKE '%Mgr'"), status)),
            "Client: Unable to modify role 'Dizedared Server Mgr'. | Role is Dizedared internal use and is read-only.");
}

TEST_F(Users, NotBeingTheServiceManagerIsAnAnswerAndNoRefusal) {
  ASSERT_EQ(answer(service.userIsDistOpsManager(addUser("ann"), status)), kOk);
  EXPECT_EQ(status, -1);
  ASSERT_EQ(answer(service.userIsDistOpsManager(addUser("bob", {QMPrivilege::ServiceMgr}), status)), kOk);
  EXPECT_EQ(status, 0);
}

}  // namespace
