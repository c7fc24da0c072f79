/*
 * Runs velkaqm with small modules linked into the test installation, and looks at which module it
 * chooses and which exclusions it stores. The fixture stores two libc packages that conflict, a
 * third package and an old exclusion of bob's. A successful run replaces that row with what the
 * module's handlers exclude, and a failed one leaves it. One test goes on to jobfill, which heeds
 * the stored rows.
 */
#include "common/paths.h"
#include "libqmrepo/recipes/recipe_types.h"
#include "tools/tool_test.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using text::cat;

class Velkaqm : public ToolTest {
 protected:
  Velkaqm() {
    fs::create_directories(modules);
    sql(cat("INSERT INTO package_exclusions(family, arch, exclude, lmb) VALUES(", familyID, ", 'old', ", package,
            ", 'bob')"));
  }

  void install(const std::string& built, const std::string& name) const {
    fs::create_symlink(buildPath("tests/tools") / (built + ".so"), modules / name);
  }

  Captured velkaqm(Words options = {}) const {
    // These come first, so that a test's later option, such as -V9, overrides the one here.
    options.insert(options.begin(), {"velkaqm", "-NTestix", "--family-ver=1.0", "-Ax86_64", "-uann"});
    return run(options);
  }

  std::string stored() const {
    return sql("SELECT name, e.arch, e.lmb FROM package_exclusions e JOIN packages p ON p.id = exclude ORDER BY e.id");
  }

  // Lies below the QMROOT that the base class has set by the time this member is initialised.
  const fs::path modules = paths::installed("share/velka/modules");
  const int games = family.package("games");
  const int narrow = family.package("libc", {.arch = "i386", .buildtime = 86400});
  const int wide = family.package("libc", {.buildtime = 86400});
};

TEST_F(Velkaqm, TheClosestFittingModuleIsChosen) {
  EXPECT_THAT(velkaqm().errors, StartsWith("velkaqm: no modules found in plugins directory"));
  install("other", "other.so");
  install("refused", "refused.so");
  // This name does not end in .so, so it is no candidate; linked as c.so, the same module is
  // chosen further down.
  install("named", "named.so.1");
  writeFile(modules / "junk.so", "junk");
  expectResult(velkaqm(), 1, "", "velkaqm: failed to find module appropriate for family - Testix 1.0 x86_64\n");
  expectResult(velkaqm({"-rother.so"}), 0, "module 1.0\n");

  install("any", "b.so");
  expectResult(velkaqm(), 0, "module 3.0\n");
  install("named", "c.so");
  install("any", "d.so");
  // By name c.so is neither the first nor the last that fits, so it wins by its closer fit and not
  // by its place.
  expectResult(velkaqm(), 0, "module 1.7\n");

  expectResult(runProgram({"velkaqm", "-R"}), 0, "Name\nb.so\nc.so\nd.so\nother.so\n");
  EXPECT_THAT(runProgram({"velkaqm", "-Rl"}).output, HasSubstr(" 1.7        TESTIX (null) (null) "));
  expectResult(velkaqm({"-r../modules/b.so"}), 1, "", "velkaqm: invalid module - ../modules/b.so\n");
}

TEST_F(Velkaqm, EachSuccessfulHandlersExclusionsReplaceTheOldOnes) {
  install("any", "any.so");
  EXPECT_EQ(velkaqm().status, 0);
  // The conflict handler drops the i386 libc, which scores 1 against 2 for x86_64, and its row
  // names the arch that won. The other handler excludes games by name, with no arch.
  EXPECT_EQ(stored(), "libc|x86_64|ann\ngames||ann");

  // The module reads this from its environment and its conflict handler then returns 0, which
  // loses that handler's rows but does not fail the run.
  const ScopedVariable failing("SAMPLE_FAILS", "1");
  EXPECT_EQ(velkaqm().status, 0);
  EXPECT_EQ(stored(), "games||ann");
}

TEST_F(Velkaqm, AFailedRunKeepsTheOldExclusions) {
  install("any", "any.so");
  // The trigger refuses only a row without an arch, as that of games, which comes after the libc
  // row. The old row survives only if the libc insert is undone too.
  sql("CREATE TRIGGER refusal BEFORE INSERT ON package_exclusions WHEN new.arch = ''"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Captured refused = velkaqm();
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.errors, StartsWith("velkaqm: error inserting exclusion (null) for package - games-1.0-1.x86_64\n"
                                         "velkaqm: message - "));
  EXPECT_EQ(stored(), "base|old|bob");

  sql("ALTER TABLE packages RENAME COLUMN buildtime TO unreadable");
  EXPECT_EQ(velkaqm().status, 1);
  EXPECT_EQ(stored(), "base|old|bob");
}

TEST_F(Velkaqm, JobfillLeavesOutWhatAModuleExcluded) {
  family.file(narrow, "/libc32");
  family.file(wide, "/libc64");
  sql(cat("INSERT INTO server_roles(id, name, family_id) VALUES(1, 'web', ", familyID, ")"));
  // The role requires both libc packages, so it takes an exclusion to keep one of them out of the
  // job.
  QMDependencyObject(QM_DEP_TYPE_SERVER_ROLE, 1)
      .setDependencies(repo, family.id(), QM_DOM_SERVER_ROLE,
                       {{QM_DEP_TYPE_PACKAGE, narrow}, {QM_DEP_TYPE_PACKAGE, wide}},
                       {QM_DEP_MANDATORY, QM_DEP_MANDATORY});
  sql(cat("INSERT INTO recipes(id, name, family_id, base_obj_id, folder, type_id) VALUES(9, 'web', ", familyID, ", ",
          file("/kernel", ""), ", 1, ", QMRecipeType(repo, QM_RECIPE_TYPE_LIGHTWEIGHT).getID(), ");",
          "INSERT INTO jobs(id, recipe, user_name) VALUES(42, 9, 'root');",
          "INSERT INTO recipe_attributes(object_id, attr_name, attr_value, folder)",
          " VALUES(9, 'qm.recipestack', 'initializeStack:web', 1)"));
  const auto libraries = [&] {
    sql("DELETE FROM job_contents");
    const Captured filled = run({"jobfill", "-j42", "--libdirs", stagedPath("etc/libdirs.conf")});
    EXPECT_EQ(filled.status, 0) << filled.errors;
    return sql(
        "SELECT pathname FROM job_contents JOIN dentries ON FileId = dentryid WHERE pathname LIKE '/libc%' ORDER BY 1");
  };

  EXPECT_EQ(libraries(), "/libc32\n/libc64");
  install("any", "any.so");
  velkaqm();
  EXPECT_EQ(libraries(), "/libc64");
}

TEST_F(Velkaqm, ListsPackagesConflictsAndExclusions) {
  // The build time of 86400 s is printed in local time, which in UTC is 1970-01-02 00:00:00.
  const ScopedVariable zone("TZ", "UTC");
  // -P wins over -X here, and the four are base, games and the two libc packages.
  EXPECT_THAT(velkaqm({"-X", "-P"}).output, StartsWith("Package - 4\nbase-1.0.1.x86_64\n"));
  expectResult(velkaqm({"-Cl"}), 0,
               "Age                 Package - 2\n"
               "1970-01-02 00:00:00 libc-1.0.1.i386\n"
               "1970-01-02 00:00:00 libc-1.0.1.x86_64\n");
  expectResult(velkaqm({"-X"}), 0, "Arch   Package - 1\nold    base-1.0.1.x86_64\n");
  sql("DELETE FROM package_exclusions");
  expectResult(velkaqm({"-X"}), 0, "", "velkaqm : no exclusions for - Testix 1.0 x86_64\n");
}

TEST_F(Velkaqm, FaultyCommandLinesChangeNothing) {
  install("any", "any.so");
  expectResult(runProgram({"velkaqm"}), 1, "Missing Required Options\nTry `velkaqm --help' for more information\n\n");
  for (const std::string option : {"-h", "-Tx", "--family-version=1.0"}) {
    const Captured result = velkaqm({option});
    // Help prints the same usage as a faulty option, but counts as success.
    EXPECT_EQ(result.status, option == "-h" ? 0 : 1);
    EXPECT_THAT(result.errors, HasSubstr("Usage velkaqm: [OPTION]\n"));
  }
  EXPECT_THAT(velkaqm({"-V9"}).errors, StartsWith("velkaqm: Failed to get family data for Testix 9 x86_64 (reason: "));
  EXPECT_EQ(stored(), "base|old|bob");
}

}  // namespace
