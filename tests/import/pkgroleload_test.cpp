/*
 * Runs pkgroleload as a program on small group files and checks the role and link rows it leaves,
 * its messages and its exit status. The fixture gives the family four packages; a test then puts a
 * file in the tree, adds requirements or makes the database refuse rows, and runs the importer on
 * a list of package ids. A run may read what an earlier one stored, so the order of runs within a
 * test matters. One test goes on to fill a job from the imported roles, and another calls the
 * version comparison directly.
 */
#include "import/pkgroleload/versions.h"
#include "import/role_import_test.h"
#include "libqmrepo/recipes/recipe_types.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using text::cat;

// Several entries are there to leave no trace: the texts with xml:lang, the name after the package
// list, the second group 'web' and the group after the category. The 'False' of 'web' has a
// capital and still counts as visible, so its default of true does not make it a base role, as it
// does for the invisible 'core'.
constexpr char kComps[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE comps PUBLIC "-//Testix//DTD Comps//EN" "comps.dtd">
<comps>
  <group>
    <id>web</id><name>Web</name><name xml:lang="de">Netz</name>
    <grouplist><groupreq>unknown</groupreq><metapkg>core</metapkg></grouplist>
    <description>Serves</description><description xml:lang="de">Dient</description>
    <default>true</default><uservisible>False</uservisible>
    <packagelist>
      <packagereq type="default">httpd</packagereq>
      <packagereq type="optional">manual</packagereq>
      <packagereq type="mandatory">unselected</packagereq>
      <packagereq type="conditional" requires="unselected">manual</packagereq>
      <packagereq type="optional" requires="httpd">unselected</packagereq>
    </packagelist>
    <name>Too late</name>
  </group>
  <group><id>web</id><packagelist><packagereq type="mandatory">bash</packagereq></packagelist></group>
  <group><id>empty</id><uservisible>false</uservisible></group>
  <group>
    <id>core</id><default>true</default><uservisible>false</uservisible>
    <packagelist><packagereq type="mandatory">bash</packagereq></packagelist>
  </group>
  <category><id>servers</id></category>
  <group><id>unread</id></group>
</comps>)";

class PkgroleloadTest : public RoleImportTest {
 protected:
  PkgroleloadTest() : RoleImportTest("pkgroleload") {}

  // The file lets a requirement find the package by path, '/bash', as well as by name, 'bash'.
  int packageWithFile(const std::string& name) {
    const int id = family.package(name);
    family.file(id, "/" + name);
    return id;
  }

  // A value reads NAME#VERSION#RELATION, with both separators even where version and relation are
  // empty. It goes into the statement as it is, so it must hold no single quote, and it must be
  // there before the run that is to link it.
  void require(int package, const char* value, const char* name = "qm.packagedep") const {
    sql(cat("INSERT INTO package_attributes(object_id, attr_name, attr_value) VALUES(", package, ", '", name, "', '",
            value, "')"));
  }

  // Looks through the whole repository, so an empty answer means that no family has a stored copy.
  std::string storedFiles() const { return sql("SELECT pathname FROM dentries WHERE pathname LIKE '%server-roles%'"); }

  // These initializers need `family`, which the base class has made by then.
  const int bash = packageWithFile("bash");
  const int httpd = packageWithFile("httpd");
  const int manual = packageWithFile("manual");
  const int unselected = packageWithFile("unselected");
};

// Enforcement is 1 for optional, 2 for default, 4 for mandatory and 8 between the two packages of
// a pair. An entry with `requires` makes two links: row 5 is unselected>manual 8, and web>#5 4
// ties that row to the role. The plain entry for 'unselected' gives nothing, as the run's list
// lacks that package, but the pairs use it all the same.
TEST_F(PkgroleloadTest, GroupsBecomeRolesAndARerunRepeatsOnlyConditionalPairs) {
  put("repodata/comps.xml", kComps);
  // The file in repodata wins: no role 'other' is expected.
  put("RedHat/base/comps.xml", "<comps><group><id>other</id></group></comps>");
  const int foreign = FamilyBuilder(repo, "Other").package("zsh");
  const Captured first = run({foreign, httpd, 9999, manual, bash});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.errors, "");
  const Lines expectedRoles{"core|||0|1", "empty|||0|0", "web|Web|Serves|1|0"};
  Lines expectedLinks{"core>bash 4",         "web>core 4", "web>httpd 2",        "web>manual 1",
                      "unselected>manual 8", "web>#5 4",   "httpd>unselected 8", "web>#7 1"};
  EXPECT_EQ(roles(), expectedRoles);
  EXPECT_EQ(links(), expectedLinks);

  // With the tree gone, the second run has to work from the copy that the first one stored.
  fs::remove_all(tree);
  const Captured second = run({httpd, manual, bash}, {"-v"});
  EXPECT_EQ(second.status, 0);
  EXPECT_THAT(second.errors,
              StartsWith(cat("Exception: Verbose = NOTICE\nDatabase error creating dependency for server role 'core' "
                             "(id = 1) on package 'bash' (id = ",
                             bash, ") (reason: pushToDatabase: Dependency collision on insert")));
  EXPECT_EQ(roles(), expectedRoles);
  // The first run took link ids 1 to 8. Plain links collide and take none, so the repeated pairs
  // get 9 to 12, and the role's new links point at 9 and 11.
  expectedLinks.insert(expectedLinks.end(), {"unselected>manual 8", "web>#9 4", "httpd>unselected 8", "web>#11 1"});
  EXPECT_EQ(links(), expectedLinks);
  EXPECT_EQ(storedFiles(), cat("/@Dizedared@/server-roles-", family.id()));
  EXPECT_EQ(run({bash}).errors, "") << "a link that is there already is only a notice";
}

// Follows the links from end to end: web leads to httpd and, over its group requirement, to core
// and so to bash. httpd leads on to unselected, although the import's list does not name it.
// Nothing leads to docs, so /manual stays out.
TEST_F(PkgroleloadTest, ARecipeThatNamesARoleGetsItsPackagesAndWhatTheyNeed) {
  put("repodata/comps.xml", R"(<comps>
    <group><id>web</id><grouplist><groupreq>core</groupreq></grouplist>
      <packagelist><packagereq type="mandatory">httpd</packagereq></packagelist></group>
    <group><id>core</id><packagelist><packagereq type="mandatory">bash</packagereq></packagelist></group>
    <group><id>docs</id><packagelist><packagereq type="mandatory">manual</packagereq></packagelist></group></comps>)");
  require(httpd, "/unselected##");
  ASSERT_EQ(run({bash, httpd, manual}).status, 0);

  sql(cat("INSERT INTO recipes(id, name, family_id, base_obj_id, type_id, folder) VALUES(9, 'site', ", family.id(),
          ", ", family.file(family.package("kernel"), "/kernel"), ", ",
          QMRecipeType(repo, QM_RECIPE_TYPE_LIGHTWEIGHT).getID(), ", 1)"));
  sql("INSERT INTO recipe_attributes(object_id, attr_name, attr_value, folder)"
      " VALUES(9, 'qm.recipestack', 'initializeStack:web', 1);"
      "INSERT INTO jobs(id, recipe, user_name) VALUES(42, 9, 'root')");
  const Captured filled =
      runProgram({"jobfill", "--db=" + databasePath.native(), "--libdirs", stagedPath("etc/libdirs.conf"), "-j42"});
  EXPECT_EQ(filled.status, 0) << filled.errors;
  EXPECT_EQ(
      sql("SELECT pathname FROM job_contents JOIN dentries ON FileId = dentryid WHERE pathname != '/' ORDER BY 1"),
      "/bash\n/httpd\n/unselected");
}

// The required version stands on the left of the relation and the provider's on the right: 2.3 <=
// 2.5 picks libc and passes over oldlibc, while 2.3 > 2.2 picks oldlibc. What stands in
// parentheses does not count, so perl(Carp) finds perl.
TEST_F(PkgroleloadTest, RequirementsLinkAPackageToEachProviderOnce) {
  put("repodata/yumgroups.xml", "<comps/>");
  family.package("perl", {.version = "5.8"});
  family.file(family.package("oldlibc", {.version = "2.2"}), "/old/libc.so.6");
  family.file(family.package("libc", {.version = "2.5"}), "/lib/libc.so.6");
  // The two forms for bash give one link. '/manual' and 'manual#1' lack separators and give none;
  // 'manual#2#=' has both, but its version does not fit.
  for (const char* value : {"libc.so.6(GLIBC_2.3)#2.3#<=", "perl(Carp)#1.04#<=", "/bash##", "bash##", "/manual",
                            "manual#1", "manual#2#="}) {
    require(httpd, value);
  }
  require(httpd, "manual##", "qm.other");
  require(manual, "libc.so.6#2.3#>");
  require(unselected, "bash##");
  EXPECT_EQ(run({manual, httpd}).status, 0);
  EXPECT_THAT(links(QM_DOM_PACKAGE), ElementsAre("httpd>bash 4", "httpd>perl 4", "httpd>libc 4", "manual>oldlibc 4"));
}

// A missing number is lower than 0, so 2 < 2.0, and what follows the third number is ignored, so
// 2.6.18-53 equals 2.6.18-1. An empty relation holds; '1.0' in the last row is no relation, and
// does not.
TEST(Versions, CompareByTheirFirstThreeNumbers) {
  const std::tuple<const char*, const char*, const char*, bool> cases[] = {
      {"", "", "1", true},         {"2.6.18-53", "=", "2.6.18-1", true},
      {"2", "<", "2.0", true},     {"1.2.3.4", "=", "1.2.3", true},
      {"1.10", ">", "1.9", true},  {"1.3a", ">=", "1.3", true},
      {"1", "<>", "1", false},     {"2.0", "<=", "1.9", false},
      {">=", "1.0", "1.0", false},
  };
  // A row reads left, relation, right, but the function takes the relation last. All three are
  // strings, so a mix-up would still compile.
  for (const auto& [left, relation, right, holds] : cases) {
    EXPECT_EQ(versionSatisfies(left, right, relation), holds) << left << ' ' << relation << ' ' << right;
  }
}

TEST_F(PkgroleloadTest, OnlyAFileThatLaterRunsCanReadIsStored) {
  expectFailure(run({bash}), 78, "No XML data file found in repository or on disk, exiting.\n");
  put("repodata/comps.xml", "<comps><group>");
  expectFailure(run({bash}), 78, "SAXParseException: ");

  // UTF-16, little-endian: the byte order mark, then a zero byte after each ASCII character. The
  // zero is appended as a char, since a C string would end at it.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string_view("<comps><group><id>core</id></group></comps>")) utf16 += {c, '\0'};
  put("repodata/comps.xml", utf16);
  // Refuses the contents but not the path, which must then not stay behind alone.
  refuse("inodes");
  expectFailure(run({bash}), 78, "Exception: Database error populating file (id = ");
  EXPECT_EQ(storedFiles(), "");

  sql("DROP TRIGGER refuse_inodes");
  EXPECT_EQ(run({bash}).status, 0);
  fs::remove_all(tree);
  // Otherwise the roles of the run before would still be there, and the last check would not show
  // that the stored copy was read.
  sql("DELETE FROM server_roles");
  EXPECT_EQ(run({bash}).status, 0);
  EXPECT_THAT(roles(), ElementsAre("core|||1|0"));
}

// A refused row takes along what depends on it: without core, both core>bash and web>core are
// missing, and without the pairs, so are the role's links to them. The run still ends with 0,
// whereas a table that cannot be read ends it with 78.
TEST_F(PkgroleloadTest, RefusedRowsAreLoggedAndTheRestIsStored) {
  put("repodata/comps.xml", kComps);
  refuse("server_roles", "new.name = 'core'");
  refuse("dependencies", "new.enforcement = 8");
  const Captured result = run({bash, httpd, manual});
  expectFailure(result, 0, "Database error creating new server role 'core' (reason: ");
  EXPECT_THAT(result.errors, HasSubstr(cat("Database error creating conditional dependency for package 'manual' (id = ",
                                           manual, ") on package 'unselected' (id = ", unselected, ") (reason: ")));
  EXPECT_THAT(links(), ElementsAre("web>httpd 2", "web>manual 1"));

  sql("DROP TABLE package_attributes");
  expectFailure(run({bash}), 78, cat("Database error processing family ID ", family.id(), " (reason: "));
}

TEST_F(PkgroleloadTest, BadArgumentsAreRefused) {
  const Captured help = runProgram({"pkgroleload", "--help"});
  expectFailure(help, 78, "idfile");
  EXPECT_THAT(help.output, HasSubstr("name of file containing package IDs"));
  // The unknown id alone ends with 78 further down, so the 0 comes from these options.
  EXPECT_EQ(run({9999}, {"-h", "--mode=any"}).status, 0);

  expectFailure(runProgram({"pkgroleload", "--idfile=/no/where"}), 78,
                "Exception: Failed to open input file '/no/where'.\n");
  expectFailure(run({}), 78, cat("Exception: No package IDs found in input file '", list, "'.\n"));
  expectFailure(run({bash}, {"-d/no/where"}), 78, "Database (/no/where) cannot be opened. Error: ");
  expectFailure(run({9999}), 78, "Found no packages to process.\n");
  // An id of 0 ends the run with a status of its own, although a valid id follows.
  expectFailure(run({0, bash}), 70, "system exception");
  EXPECT_THAT(roles(), IsEmpty());
}

}  // namespace
