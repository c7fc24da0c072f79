// Ann's recipe "web" and three machines, 11 to 13, that anybody may read. Bob has the same privileges as she.
#pragma once

#include <gmock/gmock.h>

#include "common/paths.h"
#include "common/text.h"
#include "support/family_builder.h"
#include "support/service.h"

inline constexpr int kActive = 1;
inline constexpr int kDeleted = 3;
inline constexpr int kWeb = 1;

class JobServiceTest : public ServiceTest {
 protected:
  JobServiceTest() {
    sql("INSERT INTO recipes(id, name, family_id, type_id, folder, user_name, user_perm)"
        " VALUES(1, 'web', 1, 1, 1, 'ann', 7)");
    sql("INSERT INTO machines(id, name, vrack, folder, other_perm)"
        " VALUES(11, 'a', 1, 1, 4), (12, 'b', 1, 1, 4), (13, 'c', 1, 1, 4)");
  }

  /// A job of "web" that only its owner may touch.
  int addJob(int machine = 11, const std::string& user = "ann") {
    return std::stoi(sql(text::cat("INSERT INTO jobs(recipe, machine, folder, user_name, user_perm) VALUES(1, ",
                                   machine, ", 1, '", user, "', 7) RETURNING id")));
  }

  std::string auditOf(std::string_view type) const {
    return sql(text::cat("SELECT desc, newval, user FROM actions WHERE type = '", type, "'"));
  }

  const std::vector<QMPrivilege::ActionType> all{
      QMPrivilege::JobCreate, QMPrivilege::JobAttr,    QMPrivilege::JobData,        QMPrivilege::MachineData,
      QMPrivilege::DABData,   QMPrivilege::ActionLogs, QMPrivilege::BuildGroupData, QMPrivilege::AuthData};
  const char* const ann = addUser("ann", all);
  const char* const bob = addUser("bob", all);
  FamilyBuilder family{repo};
};
