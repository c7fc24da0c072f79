// Runs a role importer on the tree, and shows the roles and links of the repository as text.
#pragma once

#include <string>
#include <vector>

#include "common/text.h"
#include "import/import_test.h"
#include "support/family_builder.h"

class RoleImportTest : public ImportTest {
 protected:
  using Lines = std::vector<std::string>;

  explicit RoleImportTest(std::string program) : program_(std::move(program)) {}

  Captured run(const std::vector<int>& ids, Lines options = {}) const {
    writeFile(list, text::join(ids, "\n"));
    options.insert(options.begin(), {program_, "--idfile=" + list, "-i" + tree.native()});
    return runProgram(options);
  }

  void refuse(const char* table, const char* condition = "1") const {
    sql(text::cat("CREATE TRIGGER refuse_", table, " BEFORE INSERT ON ", table, " WHEN ", condition,
                  " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }

  /// "NAME|DISPLAY NAME|DESCRIPTION|VISIBLE|BASE", in the order of their making.
  Lines roles() const {
    return text::words(sql(text::cat("SELECT name, display_name, description, visible, base FROM server_roles"
                                     " WHERE family_id = ",
                                     family.id(), " ORDER BY id")),
                       "\n");
  }

  /// "SOURCE>DESTINATION ENFORCEMENT", in the order of their making. A link that is itself a destination reads "#ID".
  Lines links(QMDepDomain domain = QM_DOM_SERVER_ROLE) const {
    constexpr char kQuery[] = R"(
      WITH named(type, id, name) AS (
        SELECT 1, id, name FROM server_roles UNION ALL SELECT 2, id, name FROM tesapps
        UNION ALL SELECT 4, id, name FROM packages UNION ALL SELECT 16, id, '#' || id FROM dependencies)
      SELECT s.name || '>' || d.name || ' ' || enforcement FROM dependencies link
      JOIN named s ON (s.type, s.id) = (src_type, src_obj_id) JOIN named d ON (d.type, d.id) = (dest_type, dest_obj_id))";
    return text::words(
        sql(text::cat(kQuery, " WHERE domain = ", +domain, " AND family_id = ", family.id(), " ORDER BY link.id")),
        "\n");
  }

  FamilyBuilder family{repo};

 private:
  std::string program_;
};
