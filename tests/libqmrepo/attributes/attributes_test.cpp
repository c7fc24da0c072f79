/*
 * Checks extended attributes of files, packages and recipes, and the summary figures that are
 * derived from them. Each test starts with a family of one package and one file of five bytes,
 * adds attributes through the library and reads them back as plain values. The summary tests hold
 * the quick way, adding a package to the figures, against a full recount, both for its result and
 * for its cost. Triggers that abort an insert provide the failures.
 */
#include "libqmrepo/attributes/attributes.h"

#include <gmock/gmock.h>

#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/attributes/summaries.h"
#include "support/each.h"
#include "support/family_builder.h"
#include "support/repository.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct Attributes : RepositoryTest {
  /// The values that one of the reads finds.
  std::vector<std::string> values(const auto& read, const auto&... key) {
    // The reads differ just in their keys, which are passed on between the repository and the
    // result list.
    std::vector<QMExtendedAttribute> eas;
    EXPECT_EQ(read(repo, key..., eas, errmsg), 0) << errmsg;
    return each(eas, &QMExtendedAttribute::value);
  }

  // Gives a line per value with the number of packages, the number of files and the total size, so
  // "doc 2 2 8" is two packages, two files and 8 bytes.
  std::vector<std::string> summary(const char* attribute) {
    std::vector<QMFilterSummary> rows;
    EXPECT_EQ(getExtendedAttributeSummary(repo, family.id(), attribute, rows, errmsg), 0) << errmsg;
    return each(rows, [](const QMFilterSummary& row) {
      return text::cat(row.filter, ' ', row.summary.numPackages, ' ', row.summary.numFiles, ' ', row.summary.totalSize);
    });
  }

  // The order of these three matters: members are initialized as declared, and each one needs
  // those before it.
  FamilyBuilder family{repo};
  int package = family.package("base");
  int file = family.file(package, "/a", "12345");
};

TEST_F(Attributes, AreAddedRewrittenAndFoundWithinTheirFamily) {
  FamilyBuilder other(repo, "Other");
  const int foreign = other.package("base");
  // Same attribute name in another family; "foreign" must not turn up in the reads below.
  newPackageEA(repo, {.obj_id = foreign, .name = "n", .value = "foreign"}, errmsg);
  newOrUpdateFileEA(repo, {.obj_id = other.file(foreign, "/a"), .name = "n", .value = "foreign"}, errmsg);

  QMExtendedAttribute ea{.obj_id = file, .name = "n", .value = "first"};
  const int first = newOrUpdateFileEA(repo, ea, errmsg);
  ea.value = "second";
  // Without an id this adds a second row, although file and name are the same. The call below
  // gives the id of the first row and so rewrites it. "z" then comes before "second", which shows
  // that rows are not sorted by value.
  newOrUpdateFileEA(repo, ea, errmsg);
  EXPECT_EQ(newOrUpdateFileEA(repo, {.id = first, .obj_id = file, .name = "n", .value = "z"}, errmsg), first);
  EXPECT_THAT(values(getFamilyFileEAValuesForEAName, family.id(), "n"), ElementsAre("z", "second"));

  const int id = newPackageEA(repo, {.obj_id = package, .name = "old"}, errmsg);
  EXPECT_EQ(setPackageEA(repo, {.id = id, .obj_id = package, .name = "n", .value = "p"}, errmsg), id);
  EXPECT_THAT(values(getFamilyPackageEAValuesForEAName, family.id(), "n"), ElementsAre("p"));
  EXPECT_THAT(values(getPackageEA, id), ElementsAre("p"));
}

TEST_F(Attributes, AStackIsTheActiveInstructionsInStoredOrder) {
  sql("INSERT INTO recipes(id, name) VALUES(7, 'r')");
  // Folder 3 marks a deleted instruction: the stack leaves it out, the list of all attributes does
  // not. "z" before "a" tells stored order from sorted order.
  for (const auto& [value, inFolder] : {std::pair{"z", 1}, {"deleted", 3}, {"a", 1}}) {
    newRecipeEA(repo, {.obj_id = 7, .name = RecipeStackEAName, .value = value, .folder = inFolder}, errmsg);
  }
  EXPECT_THAT(values(getRecipeEAValuesForEAName, 7, RecipeStackEAName), ElementsAre("z", "a"));
  EXPECT_THAT(values(getAllEAsForRecipe, 7), ElementsAre("z", "deleted", "a"));
}

TEST_F(Attributes, ACopyTakesWhatTheUserMayReadButNoStack) {
  // In others, 4 is the right to read and 2 the right to write. For ann in group ops, "secret" is
  // therefore out of reach: she neither owns it nor shares its group, and others may just write
  // it.
  const auto add = [&](const char* name, const char* value, const char* user, const char* group, int others) {
    newRecipeEA(
        repo, {.obj_id = 1, .name = name, .value = value, .user_name = user, .group_name = group, .other_perm = others},
        errmsg);
  };
  // Ann owns this and could read it, so its absence from the copy is due to its name alone.
  add(RecipeStackEAName, "stack", "ann", "ops", 4);
  add("n", "public", "bob", "dev", 4);
  add("n", "own", "ann", "dev", 0);
  add("n", "group", "bob", "ops", 0);
  add("n", "secret", "bob", "dev", 2);
  EXPECT_EQ(copyObjectExtendedAttributes(repo, QM_EA_TYPE_RECIPE, 1, 2, "ann", {"ops"}, errmsg), 0);
  EXPECT_THAT(values(getAllEAsForRecipe, 2), ElementsAre("public", "own", "group"));

  sql("CREATE TRIGGER refuse BEFORE INSERT ON recipe_attributes WHEN new.attr_value = 'own'"
      " BEGIN SELECT RAISE(ABORT, 'full'); END");
  // An empty user is not held to the permissions, so "secret" is copied this time. The refused row
  // is the third one added, hence id 3 in the log. The copy goes on after it and keeps the other
  // rows, yet returns -1.
  EXPECT_EQ(copyObjectExtendedAttributes(repo, QM_EA_TYPE_RECIPE, 1, 3, "", {}, errmsg), -1);
  EXPECT_EQ(errmsg, "Unable to copy all extended attributes.");
  EXPECT_THAT(logged(), HasSubstr("attribute (id = 3) from recipe (id = 1) to recipe (id = 3), reason: '"));
  EXPECT_THAT(values(getAllEAsForRecipe, 3), ElementsAre("public", "group", "secret"));
}

TEST_F(Attributes, SummariesCountEachFileOnceAndSurviveAFailedUpdate) {
  const int extra = family.package("extra");
  // The first file gets the same attribute twice, and "core" is given twice below, but neither may
  // be counted twice. The sizes 5 and 3 make the 8 of "doc".
  for (const int doc : {file, file, family.file(extra, "/b", "123")}) {
    newOrUpdateFileEA(repo, {.obj_id = doc, .name = FiletypeEAName, .value = "doc"}, errmsg);
  }
  for (const char* group : {"core", "core", "net"}) {
    newPackageEA(repo, {.obj_id = extra, .name = PackageGroupEAName, .value = group}, errmsg);
  }
  ASSERT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), 0) << errmsg;
  // A second run must replace the figures, not add to them.
  ASSERT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), 0) << errmsg;
  sql("CREATE TRIGGER refuse BEFORE INSERT ON summary_data BEGIN SELECT RAISE(ABORT, 'full'); END");
  // The insert fails after the old figures would have been cleared, so the checks below show that
  // the failed update left them in place.
  EXPECT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), -1);

  EXPECT_THAT(summary(FiletypeEAName), ElementsAre("doc 2 2 8"));
  EXPECT_THAT(summary(PackageGroupEAName), ElementsAre("core 1 1 3", "net 1 1 3"));
  // The row with a distribution id holds the figures for the family as a whole.
  EXPECT_EQ(sql("SELECT num_packages, total_size FROM summary_data WHERE distribution_id > 0"), "2|8");
  std::vector<QMFilterSummary> rows;
  EXPECT_EQ(getExtendedAttributeSummary(repo, family.id(), PackageDepEAName, rows, errmsg), -1);
  EXPECT_EQ(errmsg, "sumarizing data on attribute qm.packagedep not supported");
}

// An import adds to the figures instead of counting the family again, which takes longer the larger it is.
TEST_F(Attributes, AnAddedPackageLeavesTheSummaryAsARecountWould) {
  newOrUpdateFileEA(repo, {.obj_id = file, .name = FiletypeEAName, .value = "doc"}, errmsg);
  newPackageEA(repo, {.obj_id = package, .name = PackageGroupEAName, .value = "core"}, errmsg);
  const auto rows = [&] {
    return sql(
        "SELECT id, family_id, distribution_id, attr_value, num_packages, num_files, total_size, lmb"
        " FROM summary_data ORDER BY id");
  };
  // Adds the package, notes the rows, then recounts and compares. The ids are compared as well, so
  // adding must write its rows in the order of a recount. An ASSERT that fails here leaves just
  // the lambda, and the test goes on.
  const auto expectRecount = [&](int added) {
    // SQLite has no sequence entry before the table's first insert, which coalesce turns into 0.
    const std::string sequence = sql("SELECT coalesce(max(seq), 0) FROM sqlite_sequence WHERE name = 'summary_data'");
    ASSERT_EQ(addPackageToSummaryData(repo, family.id(), added, errmsg), 0) << errmsg;
    const std::string kept = rows();
    // The recount starts from the same ids.
    sql("UPDATE sqlite_sequence SET seq = " + sequence + " WHERE name = 'summary_data'");
    ASSERT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), 0) << errmsg;
    EXPECT_EQ(kept, rows()) << "after package " << added;
  };
  // There is no summary yet to add to.
  expectRecount(package);
  // A second version, without the file of the first.
  const int second = family.package("base", {.version = "2.0"});
  family.file(second, "/b", "xyz");
  family.file(second, "/c/d", "1");
  expectRecount(second);
  // A package without files or attributes must come out the same both ways too.
  expectRecount(family.package("empty"));
  // Until here the new packages had no file type, so this is the first that must add to the
  // figures of an existing value.
  const int typed = family.package("typed");
  newOrUpdateFileEA(repo, {.obj_id = family.file(typed, "/t", "tt"), .name = FiletypeEAName, .value = "doc"}, errmsg);
  expectRecount(typed);
  EXPECT_EQ(sql("SELECT num_packages, num_files FROM summary_data WHERE distribution_id > 0"),
            "3|" + sql("SELECT count(*) FROM dentries WHERE package > 0"));

  const int last = family.package("last");
  family.file(last, "/e");
  // Looks at the statements themselves: one that scans a table would grow slower with the
  // repository, though its result were right.
  const auto statements = statementsOf(repo, [&] { addPackageToSummaryData(repo, family.id(), last, errmsg); });
  EXPECT_THAT(scanningStatements(repo, statements), IsEmpty());
}

// A repository from another maker may have none of our indexes; until it is upgraded, imports are slower, not refused.
TEST_F(Attributes, AnAddedPackageIsCountedWithoutAnyIndex) {
  // Dropped before the first figures exist, so both the first count and the later additions run
  // without indexes.
  dropIndexes(repo);
  newPackageEA(repo, {.obj_id = package, .name = PackageGroupEAName, .value = "core"}, errmsg);
  ASSERT_EQ(addPackageToSummaryData(repo, family.id(), package, errmsg), 0) << errmsg;
  const int plain = family.package("plain");
  family.file(plain, "/b", "xy");
  EXPECT_EQ(addPackageToSummaryData(repo, family.id(), plain, errmsg), 0) << errmsg;
  const int grouped = family.package("grouped");
  family.file(grouped, "/c", "z");
  newPackageEA(repo, {.obj_id = grouped, .name = PackageGroupEAName, .value = "core"}, errmsg);
  EXPECT_EQ(addPackageToSummaryData(repo, family.id(), grouped, errmsg), 0) << errmsg;
  // "plain" has no group, so "core" gets 5 + 1 = 6 bytes, while the family as a whole has 5 + 2 +
  // 1 = 8.
  EXPECT_THAT(summary(PackageGroupEAName), ElementsAre("core 2 3 6"));
  EXPECT_EQ(sql("SELECT num_packages, num_files, total_size FROM summary_data WHERE distribution_id > 0"), "3|4|8");
}

TEST_F(Attributes, AddingAPackageToTheSummaryCostsTheSameInALargerFamily) {
  // Enlarges the family but always with the same type and group, so the summary keeps the same
  // number of rows and just its figures grow. The final recount makes sure there is a summary to
  // add to.
  const auto grow = [&](int files) {
    const int other = family.package("other" + std::to_string(files));
    newPackageEA(repo, {.obj_id = other, .name = PackageGroupEAName, .value = "core"}, errmsg);
    for (int number = 0; number < files; ++number) {
      const int typed = family.file(other, text::cat("/other", files, '/', number), "x");
      newOrUpdateFileEA(repo, {.obj_id = typed, .name = FiletypeEAName, .value = "doc"}, errmsg);
    }
    ASSERT_EQ(updateSummaryDataForFamily(repo, family.id(), errmsg), 0) << errmsg;
  };
  const auto stepsToAdd = [&](const std::string& name) {
    // The package and its file are made before the counting starts, so just the adding is
    // measured.
    const int added = family.package(name);
    family.file(added, "/" + name);
    return stepsOf(repo, [&] { EXPECT_EQ(addPackageToSummaryData(repo, family.id(), added, errmsg), 0) << errmsg; });
  };
  grow(10);
  const long long small = stepsToAdd("first");
  grow(300);
  // Equal, not merely close: both added packages have one file and no attributes, so any
  // difference comes from the 300 further files.
  EXPECT_EQ(stepsToAdd("second"), small);
}

}  // namespace
