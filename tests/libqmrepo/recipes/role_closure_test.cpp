#include "libqmrepo/recipes/role_closure.h"

#include <gmock/gmock.h>

#include "support/repository.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

class RoleClosure : public RepositoryTest {
 protected:
  RoleClosure() {
    sql("INSERT INTO server_roles(id, name, family_id) VALUES(1, 'web', 7), (2, 'base', 7), (3, 'web', 7)");
  }

  void depend(QMDependencyObject from, QMDependencyObject to, QMDepEnforcement enforcement = QM_DEP_MANDATORY) {
    sql(text::cat("INSERT INTO dependencies(family_id, src_type, src_obj_id, dest_type, dest_obj_id, enforcement)",
                  " VALUES(7, ", text::join(std::vector<int>{from.type, from.id, to.type, to.id, enforcement}, ","),
                  ")"));
  }

  std::vector<int> closure(const std::vector<std::string>& names, int family = 7) {
    std::list<QMDependency> found;
    loadServerRoleDependencies(repo, family, names, found);
    std::vector<int> ids;
    for (const QMDependency& dependency : found) ids.push_back(dependency.getID());
    return ids;
  }

  const QMDependencyObject web{QM_DEP_TYPE_SERVER_ROLE, 1};
  const QMDependencyObject base{QM_DEP_TYPE_SERVER_ROLE, 2};
  const QMDependencyObject package{QM_DEP_TYPE_PACKAGE, 1};
  const QMDependencyObject file{QM_DEP_TYPE_DENTRY, 1};
};

TEST_F(RoleClosure, WalksBreadthFirstAndEndsInCycles) {
  depend(package, file);
  depend(base, web);
  depend(web, base);
  depend(web, package, QM_DEP_OPTIONAL);
  EXPECT_THAT(closure({"nobody", "web", "web"}), ElementsAre(3, 4, 2, 1));
  EXPECT_THAT(closure({"WEB"}), IsEmpty());
}

TEST_F(RoleClosure, AConditionalDependencyCountsOnlyBelowTheFirstLevelAndLeadsNowhere) {
  depend(web, base);
  depend(base, package, QM_DEP_CONDITIONAL);
  depend(base, package);
  depend(package, file);
  EXPECT_THAT(closure({"web"}), ElementsAre(1, 2, 3));
  EXPECT_THAT(closure({"base"}), ElementsAre(3, 4));
}

TEST_F(RoleClosure, FailuresNameWhatWasAskedFor) {
  EXPECT_EQ(thrownBy([&] { closure({}, 8); }),
            "Failed to get server roles for family ID 8 (reason: No server roles exist for family ID 8.).");
  EXPECT_THAT(logged(), HasSubstr("Exception: No server roles exist for family ID 8.\n"));
  depend(web, {QM_DEP_TYPE_DENTRY, -1});
  EXPECT_THAT(thrownBy([&] { closure({"web"}); }),
              HasSubstr("Failed to get dependencies for file (id = -1) (reason: "));
  sql("DROP TABLE dependencies");
  EXPECT_THAT(thrownBy([&] { closure({"web"}); }), HasSubstr("dependencies for server role 'web' (reason: "));
}

}  // namespace
