#include "shell/support/transcript.h"

TEST_F(ShellTest, RacksAreManagedAndMoveOnlyWhenEmpty) {
  addUser("ann", {QMPrivilege::VRackData, QMPrivilege::VRackAttr});
  play("machine_groups/racks.txt");
}

TEST_F(ShellTest, BuildGroupsAndTheirMembersAreManaged) {
  addUser("ann", {QMPrivilege::BuildGroupData});
  play("machine_groups/build_groups.txt");
}
