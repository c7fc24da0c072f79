/*
 * Runs the repoupgrade program as a child process on the repository of a test fixture and checks
 * with SQL what it leaves. The fixture links the path where programs look for the repository to
 * the test's own database, so the child and the test's connection work on the same file. A test
 * shapes that database, by running an old schema's script or by dropping or altering parts, calls
 * upgrade() and then compares rows, columns, indexes or a whole dump. Some tests also call the
 * library in-process, to see that its jobs and queries work on the upgraded data.
 */
#include <fcntl.h>
#include <gmock/gmock.h>

#include "common/paths.h"
#include "libqmrepo/jobs/actions.h"
#include "libqmrepo/jobs/job_contents.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/machines/interfaces.h"
#include "libqmrepo/machines/machines.h"
#include "libqmrepo/machines/vracks.h"
#include "support/programs.h"
#include "support/records.h"
#include "support/repository.h"
#include "upgrade/update_table.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

class Upgrade : public RepositoryTest {
 protected:
  // The root member is set before this body runs, so QMROOT already names the test's folder when
  // the paths are asked for. The directory has to exist before the link can be made in it.
  Upgrade() {
    std::filesystem::create_directories(paths::installed("var"));
    std::filesystem::create_symlink(databasePath, paths::repository());
  }

  static Captured upgrade() { return runProgram({"repoupgrade"}); }
  /// Stores a tree of one file, /bin/sh, as the package.
  Captured loadTree(const std::string& package) const {
    // The tree is the same on each call, so a test that loads twice gives different package names.
    // The result is returned unchecked because callers expect refusals as well as successes.
    const auto tree = folder / "tree";
    std::filesystem::create_directories(tree / "bin");
    writeFile(tree / "bin/sh", "#!");
    return runProgram({"treeload", "--family=Debian", "--family-version=12", "--arch=x86_64", "--os=linux",
                       "--package=" + package, "--package-version=1", "--root=" + tree.native()});
  }
  void makeOld() { sql(readFile(sourcePath("tests/upgrade/old_repository.sql"))); }
  // The dump holds schema and rows as SQL text, so two equal dumps mean that neither has changed.
  std::string dump() { return capture({.arguments = {"sqlite3", databasePath, ".dump"}}).output; }
  // Takes whatever may follow FROM, joins and conditions included, and gives the number as text.
  std::string count(const std::string& rows) { return sql("SELECT count(*) FROM " + rows); }

  // Selecting the SQL as well as the name makes the comparison cover table, columns and collation.
  // Ordering without regard to case keeps the spelling of a name from moving its row.
  static constexpr std::string_view kIndexes =
      "SELECT name, sql FROM sqlite_schema WHERE type = 'index' ORDER BY name COLLATE NOCASE";
  // The newline matches the one that the sqlite3 program prints after its last row in
  // newIndexes(); sql() gives none.
  std::string indexes() { return sql(kIndexes) + '\n'; }
  static std::string newIndexes() {
    return capture({.arguments = {"sqlite3", "-readonly", newRepository(), std::string(kIndexes)}}).output;
  }

  // Sorted by name and not by position, since a column added by ALTER TABLE comes last in its
  // table while a new schema may have it in the middle. Types and defaults are not compared.
  std::string columns() {
    return sql(
        "SELECT t.name, lower(c.name) FROM sqlite_master t, pragma_table_info(t.name) c "
        "WHERE t.type = 'table' ORDER BY 1, 2");
  }

  const ScopedVariable root{"QMROOT", folder.path()};
};

TEST_F(Upgrade, ANewRepositoryGetsItsRowsOnce) {
  const auto first = upgrade();
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.errors, "");
  // The version that the programs of this release need.
  EXPECT_THAT(first.output, EndsWith(text::cat("repoupgrade: Last version applied: ", Repo::kReleaseVersion, "\n")));
  EXPECT_EQ(count("setting_keys WHERE key_name != 'dizedared.job.data'"), "117");
  EXPECT_EQ(count("platform_graph WHERE name != 'liveimport'"), "49");
  EXPECT_EQ(count("package_categories"), "7");
  EXPECT_EQ(sql("SELECT display_name FROM recipe_types WHERE id = type_name"),
            "Reduced\nLightweight\nStandard\nLive Import\nDistributed Operations Server");
  // The flags come in order of id, which need not be the order of the names in the IN list.
  EXPECT_EQ(sql("SELECT flags FROM setting_keys WHERE key_name IN ('job.<drivename>.label', 'job.hw.disks', "
                "'node.nsswitch.entry', 'node.domain.password') ORDER BY id"),
            "12\n5\n7\n20");
  EXPECT_EQ(count("roles_privileges g, privileges p WHERE p.id = privilege_id AND valid AND action IN (9002, 8203)"),
            "7");

  // Even with an older version to go by, the checks find their changes.
  const std::string before = dump();
  sql("UPDATE versions SET version = 4900");
  // The dump was taken before the version was lowered, so equality below also demands that this
  // run raises the version again and doubles no row.
  EXPECT_EQ(upgrade().status, 0);
  EXPECT_EQ(dump(), before);
}

TEST_F(Upgrade, AnOldRepositoryEndsLikeANewOneWithItsDataIntact) {
  // Has to be read before makeOld() puts the old schema in place, as it is the measure for the
  // upgraded one.
  const std::string current = columns();
  makeOld();
  const auto result = upgrade();
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(columns(), current);
  // A missing media path is reported, yet the status above is 0: it does not stop the upgrade.
  EXPECT_THAT(result.errors, HasSubstr("Source media base path '/@Dizedared@/family-2' does not exist"));

  EXPECT_EQ(sql("SELECT os, flags FROM families"), "CENTOS5.4|3\nlinux|2");
  EXPECT_EQ(count("packages WHERE family = 2"), "1");
  // Two rows are all that may come back, so a further one with an id from 11 to 15 would fail the
  // test.
  EXPECT_EQ(sql("SELECT pathname, DirId, family, package FROM dentries WHERE FileId BETWEEN 11 AND 15"),
            "/DizedaredSource/SRPMS|16|1|3\n/DizedaredSource/SRPMS/a.rpm|14|1|3");
  EXPECT_EQ(sql("SELECT domain, dest_obj_id FROM dependencies"), "8|3\n32|10");
  EXPECT_EQ(sql("SELECT type_id, base_obj_id, family_id FROM recipes"), "2|10|1");
  // Gives a row only if both references of the machine lead to the same interface.
  EXPECT_EQ(sql("SELECT mac_addr, ip_addr FROM machines, interfaces i WHERE i.id = pxe_if AND i.id = bmc_if"),
            "00:50:56:00:00:01|10.0.0.1");
  EXPECT_EQ(sql("SELECT targetcontents, flags FROM settings2"), repo->encrypt("secret") + "|20");
  EXPECT_EQ(count("job_contents WHERE given"), "2");
}

// What a client gave is known below the note of a job's first build, and in all that a job without one holds. Above
// the note lie its last build's rows and what was given after its first build, which nothing tells apart.
TEST_F(Upgrade, AJobKeepsThroughTwoMoreBuildsWhatItsClientsGaveThatCanBeKnown) {
  makeOld();
  // As the release that noted a job's first build leaves it: job 2 was built once, and given a file after that.
  sql("CREATE TABLE job_builds (jobid INTEGER PRIMARY KEY, last_row_before INTEGER NOT NULL);"
      "INSERT INTO job_contents(id, jobid, dentryid, sequence)"
      " VALUES (101, 2, 10, 1), (102, 2, 11, 2), (103, 2, 12, 9);"
      "INSERT INTO job_builds VALUES (2, 101)");
  const auto upgraded = upgrade();
  ASSERT_EQ(upgraded.status, 0) << upgraded.errors;

  const auto rows = [&](int job) {
    return sql(text::cat("SELECT dentryid, sequence FROM job_contents WHERE jobid = ", job, " ORDER BY id"));
  };
  for (const int job : {1, 2}) {
    // The second build shows that the first one's row is taken away again: if it stayed, file 99
    // would be listed twice.
    for (int build = 0; build < 2; ++build) {
      // A build, whose fill adds file 99.
      ASSERT_EQ(removeBuildsFromJobContents(repo, job, errmsg), 0) << errmsg;
      ASSERT_EQ(addFileToJobContents(repo, job, 99, 8, errmsg), 0) << errmsg;
    }
  }
  EXPECT_EQ(rows(1), "10|1\n15|2\n99|8");
  // The note for job 2 says 101, so row 101 (file 10) counts as given, while rows 102 and 103
  // (files 11 and 12) lie above it and go with the first removal. Job 1 has no note and keeps
  // files 10 and 15.
  EXPECT_EQ(rows(2), "10|1\n99|8");
}

// A program of this release would fail on a table or column that a later update adds; it names what brings the
// repository up instead, and works once that has.
TEST_F(Upgrade, AProgramRefusesARepositoryOfAnOlderReleaseUntilRepoupgradeHasBroughtItUp) {
  const auto load = [&](int version) { return loadTree(text::cat("base", version)); };
  const auto loaded = [&] { return count("dentries WHERE pathname = '/bin/sh'"); };
  // The order matters: the second entry takes one column and the version away from the repository
  // that the first round has brought up.
  const std::pair<std::function<void()>, int> releases[] = {
      {[&] { makeOld(); }, 0},
      // As the release before the notes of given files left it.
      {[&] { sql("ALTER TABLE job_contents DROP given; UPDATE versions SET version = 5510"); }, 5510},
  };
  for (const auto& [make, version] : releases) {
    make();
    const std::string before = loaded();
    const auto refused = load(version);
    EXPECT_EQ(refused.status, 1) << version;
    EXPECT_THAT(refused.errors, HasSubstr(text::cat(" is the repository of an older release (version ", version,
                                                    ", and this one needs 5530): run repoupgrade to bring it up")));
    // An unchanged count shows that the refusal came before anything of the tree was stored.
    EXPECT_EQ(loaded(), before);
    const auto upgraded = upgrade();
    ASSERT_EQ(upgraded.status, 0) << upgraded.errors;
    const auto done = load(version);
    ASSERT_EQ(done.status, 0) << done.errors;
    // The same package name is loaded again after its refusal, so the refused attempt must not
    // stand in the way.
    EXPECT_NE(loaded(), before);
  }
}

// A listing of machines or jobs runs these for each, so a scan in any of them costs the square of their number.
TEST_F(Upgrade, ARepositoryWithoutIndexesGetsThoseOfANewOneAndImportsAndListsAsOneDoes) {
  makeOld();
  dropIndexes(repo);
  const auto upgraded = upgrade();
  ASSERT_EQ(upgraded.status, 0) << upgraded.errors;
  EXPECT_EQ(indexes(), newIndexes());

  const auto loaded = loadTree("base");
  ASSERT_EQ(loaded.status, 0) << loaded.errors;
  EXPECT_EQ(count("dentries WHERE pathname = '/bin/sh'"), "1");

  const QMFolderType active(repo, "Active");
  // Made before the recording starts, so that the statements that store the job are not among
  // those examined.
  const QMJobInfo job = checkedAndPushed(QMJobInfo(repo, 1, 1, active));
  const auto statements = statementsOf(repo, [&] {
    std::vector<QMMachineInfo> machines;
    QMMachineInfo::getMachines(repo, 1, active.getID(), machines);
    // Leaves only the lambda on failure, before machines[0] is touched; the test itself goes on
    // after it.
    ASSERT_EQ(machines.size(), 1U);
    EXPECT_EQ(QMInterface(repo, machines[0].getInterfaceID()).getMACAddr(), "00:50:56:00:00:01");
    EXPECT_TRUE(QMVRackInfo(repo, machines[0].getVRackID()).isUpToDate());
    EXPECT_EQ(QMJobInfo::getNewestJobID(repo, machines[0].getID(), active.getID()), job.getID());
    EXPECT_TRUE(QMJobInfo(repo, job.getID()).isUpToDate());
    std::vector<QMAction> actions;
    EXPECT_EQ(getObjectActions(repo, job.getID(), {"job.build"}, {"finish"}, actions, errmsg), 0) << errmsg;
  });
  EXPECT_THAT(scanningStatements(repo, statements), IsEmpty());
}

// The version is already the last one here, so the making of indexes cannot depend on an update
// still being due.
TEST_F(Upgrade, ARepositoryOfTheLastVersionGetsTheIndexesThatItLacks) {
  ASSERT_EQ(upgrade().status, 0);
  dropIndexes(repo);
  ASSERT_EQ(upgrade().status, 0);
  EXPECT_EQ(indexes(), newIndexes());
}

// SQLite compares index names without regard to case, so USERS_BY_NAME takes the place of
// users_by_name although it covers another column.
TEST_F(Upgrade, AnIndexOfTheSameNameStaysAndOneThatCannotBeMadeFailsTheRun) {
  sql("DROP INDEX users_by_name; CREATE INDEX USERS_BY_NAME ON users(folder)");
  ASSERT_EQ(upgrade().status, 0);
  EXPECT_EQ(sql("SELECT sql FROM sqlite_schema WHERE name LIKE 'users_by_name'"),
            "CREATE INDEX USERS_BY_NAME ON users(folder)");

  // Dropping the table takes its indexes along, and the next run fails when it tries to make them.
  // The version checked below is the one that the successful run before it wrote.
  sql("DROP TABLE pciids");
  const auto failed = upgrade();
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.errors, AllOf(HasSubstr(": Error creating the indexes of the schema: "),
                                   HasSubstr("no such table: main.pciids")));
  EXPECT_EQ(sql("SELECT version FROM versions"), "5530");
}

// Unlike the index on users above, this one is replaced despite having the right name. SQLite uses
// an index for a comparison only if the collations agree, so one without NOCASE is no help to a
// lookup that ignores case.
TEST_F(Upgrade, AnAddressIndexOfOneCaseBecomesOneOfAnyCase) {
  sql("DROP INDEX interfaces_by_address; CREATE INDEX interfaces_by_address ON interfaces(mac_addr)");
  ASSERT_EQ(upgrade().status, 0);
  EXPECT_EQ(sql("SELECT sql FROM sqlite_master WHERE name = 'interfaces_by_address'"),
            "CREATE INDEX interfaces_by_address ON interfaces(mac_addr COLLATE NOCASE)");
}

TEST_F(Upgrade, AFailedStepLeavesNothingAndIsTakenUpAfterRepair) {
  makeOld();
  sql("UPDATE recipe_attributes SET attr_value = ''");
  const auto failed = upgrade();
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.errors, EndsWith(": Error applying update Update the recipes table with recipe_types: "
                                      "Missing recipe type in repository.\nAborting.\n"));
  EXPECT_EQ(sql("SELECT version FROM versions"), "4241");
  // The column must be gone along with the failed step; if it stayed, a half-made change could be
  // taken for a finished one. The version, 4241, is likewise short of the 5530 that a full run
  // writes.
  EXPECT_FALSE(checkQuery(repo, "SELECT type_id FROM recipes"));

  sql("UPDATE recipe_attributes SET attr_value = 'Stack'");
  EXPECT_EQ(upgrade().status, 0);
  // The repaired value decides the type: 'Stack' gives 1, where the script's own value gives 2 in
  // the test of the old repository.
  EXPECT_EQ(sql("SELECT type_id, family_id FROM recipes"), "1|1");
}

// An administrator who runs it while another program writes learns what it waits for, before it waits.
TEST_F(Upgrade, AWaitForAWriterIsSaidOnceAndTheUpgradeGoesOnWhenItEnds) {
  // The lock is held by the test's own connection until the COMMIT below, so the upgrade has to
  // run beside the test: waiting here for its end would never return.
  sql("BEGIN EXCLUSIVE");
  const auto errorsPath = folder / "errors";
  // A file can be read while the child is still writing to it, which lets the test see the message
  // before the wait is over.
  const FileDescriptor errors = FileDescriptor::open(errorsPath, O_WRONLY | O_CREAT, 0600);
  ChildProcess upgrading({.arguments = {programPath("repoupgrade")}, .errors = errors.get()});
  const std::string said =
      text::cat("repoupgrade: waiting for the program that holds ", paths::repository().native(), " to let it go\n");
  EXPECT_TRUE(eventually([&] { return readFile(errorsPath) == said; })) << readFile(errorsPath);
  EXPECT_TRUE(upgrading.running());
  sql("COMMIT");
  EXPECT_EQ(upgrading.wait(), 0);
  // Comparing the whole text again shows that the message was not repeated and that nothing
  // followed it.
  EXPECT_EQ(readFile(errorsPath), said);
  EXPECT_EQ(sql(text::cat("SELECT version FROM versions WHERE name = '", Repo::kVersionName, "'")),
            std::to_string(Repo::kReleaseVersion));
}

TEST_F(Upgrade, AnyWordOnlyShowsTheUsage) {
  // An upgrade would raise this version, so the unchanged dump at the end shows that none of the
  // words started one.
  sql("UPDATE versions SET version = 4900");
  const std::string before = dump();
  for (const char* word : {"-h", "--help", "now"}) {
    const auto refused = runProgram({"repoupgrade", word});
    EXPECT_EQ(refused.status, 1) << word;
    EXPECT_EQ(refused.output, "") << word;
    EXPECT_THAT(refused.errors, AllOf(testing::StartsWith("Usage: "), EndsWith("/var/Repository.db)\n"))) << word;
  }
  EXPECT_EQ(dump(), before);
}

TEST_F(Upgrade, ABrokenRepositoryKeepsItsVersion) {
  sql("DROP TABLE privileges");
  const auto broken = upgrade();
  EXPECT_EQ(broken.status, 1);
  // The run goes on to its end and then withholds the version, so a later run will look at the
  // updates again.
  EXPECT_THAT(broken.errors, EndsWith("\nNot updating last version.\n"));
  EXPECT_EQ(sql("SELECT version FROM versions"), "0");

  // With no row to read a version from, the run fails before it prints anything to its output.
  sql("DELETE FROM versions");
  const auto unversioned = upgrade();
  EXPECT_EQ(unversioned.status, 1);
  EXPECT_EQ(unversioned.output, "");
}

TEST_F(Upgrade, ObsoleteTablesAreDroppedOnlyOnRequest) {
  sql("CREATE TABLE rnodes(id); CREATE TABLE rentries(id); CREATE TABLE recipe_contents(id)");
  ASSERT_EQ(upgrade().status, 0);
  for (const auto& update : unregisteredUpdates()) {
    const UpdateContext context{repo, update.number};
    // Shows that the ordinary run above left this update undone; only the direct call to apply
    // carries it out.
    ASSERT_FALSE(update.change.isApplied(context));
    update.change.apply(context);
    EXPECT_TRUE(update.change.isApplied(context));
  }
}

}  // namespace
