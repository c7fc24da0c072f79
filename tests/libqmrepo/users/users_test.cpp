/*
 * Calls the functions for users, roles and privileges, which return 0 or, on failure, -1 with a
 * message in errmsg. The list calls append to the vector they are given, so a test can make
 * several calls and check their combined result once at the end.
 */
#include <gmock/gmock.h>

#include "libqmrepo/users/auth.h"
#include "support/each.h"
#include "support/repository.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Users = RepositoryTest;

TEST_F(Users, StartActiveAndAreFoundByIDBeforeName) {
  // The system UID is above 2147483647, so it comes back whole only if it is not cut to a signed
  // 32-bit number.
  QMUser ann{.name = "ann", .folder = 5, .systemUID = 4000000000, .systemGUID = "guid"};
  ann.id = newUser(repo, ann, errmsg);
  // A new user is stored in folder 1 whatever folder was asked for; the later setUserInfo is what
  // stores 5.
  EXPECT_EQ(sql("SELECT folder, lmb FROM users"), "1|quillmor");
  newUser(repo, {.name = "bob"}, errmsg);
  EXPECT_EQ(setUserInfo(repo, "root", ann, errmsg), 0);

  std::vector<QMUser> users;
  // Id and name belong to different users, and the id wins. With id 0 the name decides, and a name
  // that nobody has adds nothing but is no failure.
  EXPECT_EQ(getIdentifiedUser(repo, ann.id, "bob", users, errmsg), 0);
  EXPECT_EQ(getIdentifiedUser(repo, 0, "bob", users, errmsg), 0);
  EXPECT_EQ(getIdentifiedUser(repo, -1, "nobody", users, errmsg), 0);
  EXPECT_EQ(getAllUsers(repo, users, errmsg), 0);
  ASSERT_THAT(each(users, &QMUser::name), ElementsAre("ann", "bob", "ann", "bob"));
  EXPECT_EQ(users[0].folder, 5);
  EXPECT_EQ(users[0].systemUID, ann.systemUID);
  EXPECT_EQ(getIdentifiedUser(repo, -1, "", users, errmsg), -1);
  EXPECT_EQ(errmsg, "Bad user ID (-1) and no user name provided.");
}

TEST_F(Users, ARoleGivenTwiceIsListedTwiceAndTakenAtOnce) {
  const QMUser user{.id = 7};
  std::vector<QMRole> roles;
  ASSERT_EQ(getIdentifiedRole(repo, -1, "Developer", roles, errmsg), 0);
  const QMRole developer = roles.at(0);
  const auto held = [&] {
    roles.clear();
    EXPECT_EQ(getRolesForUser(repo, user, roles, errmsg), 0) << errmsg;
    return each(roles, &QMRole::name);
  };
  addUserToRole(repo, user, developer, errmsg);
  addUserToRole(repo, user, developer, errmsg);
  EXPECT_THAT(held(), ElementsAre("Developer", "Developer"));
  // One removal takes away both grants.
  removeUserFromRole(repo, user, developer, errmsg);
  EXPECT_THAT(held(), IsEmpty());
}

TEST_F(Users, APrivilegeThatIsNotInForceIsNeverReturned) {
  // Leaves only the rows inserted next for getAllPrivileges to return.
  sql("DELETE FROM privileges");
  sql("INSERT INTO privileges(id, name, action, valid) VALUES(1, 'a', 9001, 1), (2, 'off', 9002, 0), (3, 'c', 9003, "
      "1)");
  const QMRole role{.id = 99};
  for (const int id : {3, 2, 1}) addPrivilegeToRole(repo, {.id = id}, role, errmsg);
  removePrivilegeFromRole(repo, {.id = 3}, role, errmsg);

  std::vector<QMPrivilege> privileges;
  EXPECT_EQ(getPrivilegesForRole(repo, role, privileges, errmsg), 0) << errmsg;
  EXPECT_EQ(getIdentifiedPrivilege(repo, 2, "", privileges, errmsg), 0) << errmsg;
  EXPECT_EQ(getIdentifiedPrivilege(repo, -1, "off", privileges, errmsg), 0) << errmsg;
  EXPECT_EQ(getAllPrivileges(repo, privileges, errmsg), 0) << errmsg;
  // The role yields 1, as 2 is not valid and 3 was removed; the look-ups of 2 by id and by name
  // add nothing; the full list yields 1 and 3.
  EXPECT_THAT(each(privileges, &QMPrivilege::action),
              ElementsAre(QMPrivilege::JobCreate, QMPrivilege::JobCreate, QMPrivilege::JobData));
}

}  // namespace
