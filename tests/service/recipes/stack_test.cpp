/*
 * Checks how the service validates stack instructions, estimates their size and follows the
 * dependencies of server roles. The constructor builds a family whose sizes are easy to add up, 20
 * bytes in `tools` and 100 in `bash`, and then has its summaries computed. The tests send
 * instructions through validate() and estimate(), which turn a fault into text, so one comparison
 * covers both success and failure. Tests about roles first build a graph with role(), package()
 * and link().
 */
#include "libqmrepo/applications/apps.h"
#include "libqmrepo/attributes/summaries.h"
#include "libqmrepo/platforms/server_roles.h"
#include "libqmrepo/recipes/role_closure.h"
#include "service/recipes/fixture.h"

namespace {

using text::cat;

class Stack : public RecipeServiceTest {
 protected:
  Stack() {
    // `tools` is declared further down, but members are initialised before this body runs.
    family.file(tools, "/bin/sub/ls", std::string(20, 'x'));
    t__IDResponse added;
    EXPECT_EQ(answer(service.newPackageExtendedAttribute(ann, tools, PackageGroupEAName, "Tools", added)), kOk);
    EXPECT_EQ(answer(service.newFileExtendedAttribute(ann, shell, FiletypeEAName, "ELF", added)), kOk);
    // Leaves the two files with known content as the ones that count, so "/" comes to 100 + 20 =
    // 120. The summaries are computed afterwards, because they have to reflect these sizes and the
    // attributes above.
    sql("UPDATE dentries SET FileSize = 0 WHERE Directory OR pathname LIKE '/boot/%'");
    EXPECT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), 0);
  }

  QMDependencyObject role(const std::string& name, bool base = false) {
    QMServerRole record(repo, name, family.id(), name);
    record.setBase(base).pushToDatabase();
    return {QM_DEP_TYPE_SERVER_ROLE, record.getID()};
  }

  static QMDependencyObject package(int id) { return {QM_DEP_TYPE_PACKAGE, id}; }

  // Calls for the same `from` add up: a later link does not replace an earlier one.
  void link(QMDependencyObject from, QMDependencyObject to, QMDepEnforcement enforcement = QM_DEP_MANDATORY) {
    from.setDependencies(repo, family.id(), QM_DOM_SERVER_ROLE, {to}, {enforcement});
  }

  /// "valid", the reason, or the fault.
  std::string validate(const std::string& instruction, const std::string& data) {
    qmt__validateStackInstructionResponse verdict;
    const int code = service.validateStackInstruction(ann, -1, web, instruction.c_str(), data.c_str(), verdict);
    if (code != SOAP_OK) return answer(code);
    // The reason is appended to "valid" too, so a positive verdict that came with a reason would
    // fail the comparison.
    return verdict.status == 1 ? cat("valid", verdict.reason) : verdict.reason;
  }

  std::string estimate(const std::string& specification) {
    qmt__getSizeEstimateResponse response;
    const int code = service.getSizeEstimateForStackInstruction(ann, family.id(), specification.c_str(), response);
    return code == SOAP_OK ? cat(response.size) : answer(code);
  }

  const int tools = family.package("tools");
  const std::string inFamily = cat("in family (id = ", family.id(), ").");
};

TEST_F(Stack, EveryKindOfInstructionIsValidatedAndSized) {
  // Exists, but in another family: validation rejects it, while the estimate merely counts 0
  // bytes.
  const int foreign = FamilyBuilder(repo, "Other").package("foreign");
  const int application = newApp(
      repo, {.name = "app", .app_type = StackApplicationTypeSvc, .familyId = family.id(), .pkg_id = tools}, errmsg);
  const std::string badFile = "Client: Bad request parameter. | Invalid (bad file ID) stack data. ";
  const std::string unsupported = "Client: Bad request parameter. | Unsupported stack instruction 'addPackageName'. ";
  // Verdict and size are separate because the two operations differ: an unknown file ID is an
  // invalid instruction but costs 0 bytes, while an unknown pathname is a fault in the estimate.
  // Removals are sized like additions, as positive numbers. IDs are read as leading decimal
  // digits: "abc" after one is ignored, 09999 means 9999, and 99999999999 does not fit an int and
  // is a fault. Names of groups and instructions are case-sensitive.
  const struct {
    std::string instruction, data, verdict, size;
  } cases[] = {
      {"addPathname", "/", "valid", "120"},
      {"removePathname", "/bin/sub", "valid", "20"},
      {"blueprintPathname", "/bin/bash", "valid", "100"},
      {"addPathname", "/a:b", "Pathname '/a:b' not found " + inFamily,
       "Client: Unable to find pathname '/a:b' " + inFamily + " | No available file record exists."},
      {"removePackageID", cat(tools, "abc"), "valid", "20"},
      {"addPackageID", cat(foreign), cat("Package (id = ", foreign, ") not ", inFamily), "0"},
      {"addFileID", cat(shell), "valid", "100"},
      {"addFileID", "09999", "File (id = 9999) does not exist.", "0"},
      {"addFileID", "99999999999", badFile, badFile},
      {"addPackageGroup", "Tools", "valid", "20"},
      {"addPackageGroup", "tools", "Package group 'tools' not found " + inFamily, "0"},
      {"removeFiletype", "ELF", "valid", "100"},
      {"addApplicationID", cat(application), "valid", "20"},
      {"addPackageName", "bash", unsupported, unsupported},
      {"AddPathname", "/",
       "Client: Bad request parameter. | Instruction and data do not make a valid stack specification. ",
       "Client: Bad request parameter. | Invalid (malformed) stack specification. "},
  };
  for (const auto& [instruction, data, verdict, size] : cases) {
    SCOPED_TRACE(instruction + ":" + data);
    EXPECT_EQ(validate(instruction, data), verdict);
    // The specification is split at its first colon, so "addPathname:/a:b" is about the pathname
    // "/a:b".
    EXPECT_EQ(estimate(instruction + ":" + data), size);
  }
}

TEST_F(Stack, AFamilyIsSummarisedByAttributeValue) {
  qmt__getFilterEASummaryResponse summary;
  const auto describe = [](const t__FilterSummary& row) { return cat(row.filter, ' ', row.size); };
  ASSERT_EQ(answer(service.getPackageGroupSummary(ann, family.id(), summary)), kOk);
  EXPECT_THAT(itemsOf(summary.filters, describe), testing::ElementsAre("Tools 20"));
  ASSERT_EQ(answer(service.getFiletypeSummary(ann, family.id(), summary)), kOk);
  EXPECT_THAT(itemsOf(summary.filters, describe), testing::ElementsAre("ELF 100"));
  qmt__getExtendedAttributesResponse values;
  ASSERT_EQ(answer(service.getEAValuesForPackages(ann, family.id(), PackageGroupEAName, values)), kOk);
  // The attribute belongs to the package, so the answer carries the package's ID.
  EXPECT_THAT(itemsOf(values.attributes, &t__ExtendedAttribute::objectID), testing::ElementsAre(tools));
}

TEST_F(Stack, ServerRolesMustExistAndIncludeTheBaseRolesAndShareTheirSize) {
  // Must come before the roles are made, since it expects the fault of a family without any.
  EXPECT_EQ(estimate("initializeStack:core"),
            cat("Server: Failed to get environment initialization data. | Failed to get server roles for family ID ",
                family.id(), " (reason: No server roles exist for family ID ", family.id(), ".)."));

  const auto core = role("core", true);
  const auto extra = role("extra");
  link(core, package(tools));
  // Both roles lead to the same package, whose 20 bytes must count once: the estimate below is 20
  // + 100 = 120, not 140.
  link(extra, package(tools));
  link(extra, {QM_DEP_TYPE_DENTRY, shell});
  EXPECT_EQ(validate("initializeStack", "extra, core"), "valid");
  // Commas and spaces both separate names. The second "extra" is reported as not found, like the
  // unknown "nope", and the absent base role is added to the same reason.
  EXPECT_EQ(validate("initializeStack", "extra,extra nope"),
            "Server role(s) 'extra'  'nope' not found " + inFamily + "  Base server role(s) 'core' not specified.");
  // Unlike validation, the estimate passes over the unknown name.
  EXPECT_EQ(estimate("initializeStack:extra, core nope"), "120");
}

TEST_F(Stack, TheClosureIsBreadthFirstEndsOnCyclesAndStopsAtConditions) {
  const auto core = role("core");
  const int optional = family.package("optional");
  const int beyond = family.package("beyond");
  link(core, package(bash));
  link(core, package(beyond), QM_DEP_CONDITIONAL);
  link(package(bash), package(optional), QM_DEP_CONDITIONAL);
  link(package(optional), package(beyond));
  link(core, package(tools));
  link(package(tools), package(bash));
  link(package(bash), package(tools));

  std::list<QMDependency> closure;
  // Naming the role twice must not list its dependencies twice.
  loadServerRoleDependencies(repo, family.id(), {"core", "core"}, closure);
  std::vector<int> reached;
  for (const QMDependency& dependency : closure) reached.push_back(dependency.getDestination().id);
  // One entry for each dependency followed, not for each object: core gives bash and tools, bash
  // gives optional and tools, tools gives bash. The cycle ends because an object is expanded once,
  // though it may be listed again. `beyond` is absent: core's conditional link to it is left out,
  // and `optional`, reached under a condition, is listed but not expanded.
  EXPECT_THAT(reached, testing::ElementsAre(bash, tools, optional, tools, bash));
}

}  // namespace
