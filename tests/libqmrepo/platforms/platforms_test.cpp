#include "libqmrepo/platforms/platforms.h"

#include <gmock/gmock.h>

#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/platforms/server_roles.h"
#include "support/each.h"
#include "support/family_builder.h"
#include "support/records.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct Platforms : RepositoryTest {
  QMPlatformGraph add(const char* name, int parent, QMPlatformLabel label = QM_PLATFORM_LABEL_NONE) {
    return checkedAndPushed(QMPlatformGraph(repo, name, parent, label));
  }

  QMPlatformGraph top = add("top", 0, QM_PLATFORM_LABEL_TOP);
  QMPlatformGraph penguins = add("linux", top.getID(), QM_PLATFORM_LABEL_LINUX);
  QMPlatformGraph windows = add("windows", top.getID(), QM_PLATFORM_LABEL_WINDOWS);
  QMPlatformGraph release = add("release", penguins.getID());
  std::vector<QMPlatformGraph> nodes;
};

TEST_F(Platforms, AreWalkedUpAndDown) {
  top.findChildren(nodes);
  QMPlatformGraph(repo, "release").findParents(nodes);
  EXPECT_THAT(each(nodes, &QMPlatformGraph::getName), ElementsAre("linux", "release", "windows", "linux", "top"));
  EXPECT_TRUE(QMPlatformGraph(repo, QM_PLATFORM_LABEL_LINUX).isParentOf(release));
  EXPECT_FALSE(windows.isParentOf(release));
  EXPECT_FALSE(release.isParentOf(release));
  EXPECT_TRUE(release.isWithin(QM_PLATFORM_LABEL_LINUX));
  EXPECT_TRUE(windows.isWithin(QM_PLATFORM_LABEL_WINDOWS));
  EXPECT_FALSE(release.isWithin(QM_PLATFORM_LABEL_WINDOWS));
  penguins.removeFromDatabase();
  EXPECT_FALSE(top.isParentOf(release));
}

TEST_F(Platforms, NoneIsNoLabelAndKeysMustAgree) {
  EXPECT_FALSE(QMPlatformGraph(repo, "unknown").exists());
  EXPECT_EQ(loadFailure<QMIncompleteException>(QMPlatformGraph(repo, QM_PLATFORM_LABEL_NONE)),
            "15QMPlatformGraph:getFromDatabase: need ID, name, or label for Platform Graph.");
  EXPECT_EQ(loadFailure<QMAmbiguousException>(release.setName("top")),
            "15QMPlatformGraph:getFromDatabase: ID, name, and/or label do not match the same entry.");
}

TEST_F(Platforms, TheCheckKeepsTheGraphATree) {
  EXPECT_EQ(checkFailure<QMIncompleteException>(QMPlatformGraph(repo, "x", -1, QM_PLATFORM_LABEL_NONE)),
            "Invariant failed - Parent ID -1 does not exist.");
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(QMPlatformGraph(repo, "linux", 1, QM_PLATFORM_LABEL_NONE)),
            "Invariant failed - duplicate name.");
  EXPECT_EQ(checkFailure<QMDuplicateKeyException>(QMPlatformGraph(repo, "x", 1, QM_PLATFORM_LABEL_LINUX)),
            "Invariant failed - duplicate label.");
  EXPECT_EQ(checkFailure<QMIncompleteException>(penguins.setParentID(release.getID())),
            "QMPlatformGraph object cannot be a *-parent of itself - would create loop.");
}

TEST_F(Platforms, AStoredCycleEndsInAnError) {
  sql("UPDATE platform_graph SET parent_id = 4 WHERE name = 'top'");
  EXPECT_THAT(thrownBy([&] { top.findChildren(nodes); }), HasSubstr("loop at id 1"));
  EXPECT_THAT(thrownBy([&] { windows.isParentOf(release); }), HasSubstr("loop at id 2"));
}

struct ServerRoles : RepositoryTest {
  int add(const char* name, int familyID) {
    QMServerRole role(repo, name, familyID, std::string("The ") + name);
    role.pushToDatabase();
    return role.getID();
  }

  void contain(int role, QMDependencyObject member) {
    QMDependencyObject(QM_DEP_TYPE_SERVER_ROLE, role)
        .setDependencies(repo, family.id(), QM_DOM_SERVER_ROLE, {member}, {QM_DEP_OPTIONAL});
  }

  std::vector<std::string> names(int familyID, int parent) {
    std::vector<QMServerRole> roles;
    QMServerRole::getServerRoles(repo, roles, familyID, parent);
    return each(roles, &QMServerRole::getName);
  }

  FamilyBuilder family{repo};
  int package = family.package("base");
  int web = add("web", family.id());
};

TEST_F(ServerRoles, ComeBackByIDOrByNameWithTheirFamilysType) {
  QMServerRole role(repo, "web", family.id(), "");
  EXPECT_EQ(thrownBy([&] { role.pushToDatabase(); }), "pushToDatabase: Name collision on insert");
  role.getFromDatabase();
  role.setBase(true).setVisible(false).setDescription("serves").pushToDatabase();

  const QMServerRole stored(repo, web);
  EXPECT_TRUE(stored.isBase() && !stored.isVisible());
  EXPECT_EQ(stored.getDisplayName() + stored.getDescription(), "The webserves");
  EXPECT_EQ(stored.getFamilyType(), QM_FAMILY_LINUX);
  EXPECT_EQ(QMServerRole(repo, add("web", 99)).getFamilyType(), QM_FAMILY_UNKNOWN);
  EXPECT_EQ(loadFailure(QMServerRole(repo, 99)), "getFromDatabase: No such ID");
  EXPECT_TRUE(stored.isValid());
  EXPECT_FALSE(QMServerRole(repo, "other", family.id(), "The web").isValid());
}

TEST_F(ServerRoles, NestThroughTheirDependencies) {
  const int cgi = add("cgi", family.id());
  const int dns = add("dns", family.id());
  add("foreign", 99);
  const QMDependencyObject inner(QM_DEP_TYPE_SERVER_ROLE, cgi);
  const QMDependencyObject packageWithARolesID(QM_DEP_TYPE_PACKAGE, dns);
  contain(web, inner);
  contain(web, packageWithARolesID);

  EXPECT_THAT(names(-1, 0), ElementsAre("web", "cgi", "dns", "foreign"));
  EXPECT_THAT(names(family.id(), -1), ElementsAre("web", "dns"));
  EXPECT_THAT(names(family.id(), web), ElementsAre("cgi"));
  EXPECT_THAT(names(family.id(), cgi), IsEmpty());
  std::vector<QMDependencyObject> members;
  QMServerRole(repo, web).getContentsList(members);
  EXPECT_THAT(members, ElementsAre(inner, packageWithARolesID));
}

}  // namespace
