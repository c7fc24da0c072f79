/*
 * Prepares ann, as an account or a user, before each play.
 */
#include "shell/support/transcript.h"

TEST_F(ShellTest, UsersAreAddedMovedAndDeleted) {
  installation.addAccount("ann");
  play("users/users.txt");
}

TEST_F(ShellTest, RolesDecideWhatAUserMayDo) {
  addUser("ann");
  play("users/roles.txt");
}
