/*
 * Runs srvroleload on a directory of XML files and checks the roles, their links and the messages.
 * The fixture first stores applications in several packages; definition files then name roles with
 * their services, a localization file adds texts, and the importer joins these by name. Runs are
 * repeated on the same database to show which rows a rerun keeps and which it adds.
 */
#include "common/vocabulary/stackdefs.h"
#include "import/role_import_test.h"
#include "libqmrepo/applications/apps.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using text::cat;

// DFS lies inside File, and its service is expected as a link of File. The service 'absent' has no
// application, another has no Name, one role has no name and one lies outside Roles: none of these
// leaves a row or a link.
constexpr char kDefinitions[] = R"(<!-- A comment comes first. -->
<Base>
  <Roles>
    <Role Name="File">
      <Role Name="DFS"><Services><Service Name="DFSSVC"/></Services></Role>
      <Service Name="W3SVC"/><Service Name="NFSServer"/><Service Name="absent"/><Service Id="nameless"/>
    </Role>
    <Role/>
    <Role Name="WINS"/>
  </Roles>
  <Other><Role Name="Unread"/></Other>
</Base>)";

constexpr char kMoreDefinitions[] = R"(<Base><Roles><Role Name="WINS"><Service Name="wins"/></Role></Roles></Base>)";

// Backup has no definition, so it is expected as an invisible role without its description.
constexpr char kLocalization[] = R"(<?xml version="1.0"?><!-- Here too. -->
<Base><Texts><RoleLocalization>
  <Role Name="DFS"><DisplayName>Namespaces</DisplayName><Description>One tree</Description></Role>
  <Service Name="W3SVC"><DisplayName>Web</DisplayName></Service>
  <Role Name="File"><DisplayName>File server</DisplayName><Description>Shares.</Description></Role>
  <Role Name="Backup"><Description>Out of place</Description></Role>
</RoleLocalization></Texts></Base>)";

class SrvroleloadTest : public RoleImportTest {
 protected:
  // W3SVC is expected to link the two iis_ components and not the service w3svc. `package` can be
  // used here although it is declared last, as members are initialized before the constructor's
  // body runs.
  SrvroleloadTest() : RoleImportTest("srvroleload") {
    const int web = family.package("web");
    add("w3svc", StackApplicationTypeSvc, web);
    add("iis_common", StackApplicationTypeOC, web);
    add("iis_www", StackApplicationTypeOC, web);
    add("NFSServer", StackApplicationTypeOC, family.package("nfs"));
    for (const char* name : {"dfssvc", "wins", "srm"}) add(name, StackApplicationTypeSvc, package);
  }

  void add(const std::string& name, const char* type, int inPackage) {
    orThrow(newApp(repo, {.name = name, .app_type = type, .familyId = family.id(), .pkg_id = inPackage}, errmsg),
            errmsg);
  }

  const int package = family.package("services");
};

TEST_F(SrvroleloadTest, RolesAreTheSameInAnyOrderOfFilesAndAfterARerun) {
  put("m.xml", kDefinitions);
  put("n.XML", kMoreDefinitions);
  put("broken.xml", "<Base><Roles><Role Name='Broken'/>");
  // A bare extension, one in mixed case and one with more behind it are not read, while n.XML is.
  // The broken file is passed over without a message.
  for (const char* name : {".xml", "x.Xml", "x.xml.bak"}) put(name, "<B><Roles><Role Name='No'/></Roles></B>");

  // One name sorts before the definitions and the other after them; the file is removed at the end
  // of a round, so the two are never there together.
  for (const char* name : {"a.xml", "z.xml"}) {
    const std::string localization = put(name, kLocalization);
    sql("DELETE FROM server_roles; DELETE FROM dependencies");
    for (const char* pass : {"first run", "rerun"}) {
      SCOPED_TRACE(cat(name, ", ", pass));
      const Captured result = run({package, 9999});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.errors, "");
      EXPECT_THAT(roles(), ElementsAre(R"(File|File server|Shares.<br /><div class="manualconfig">This server role )"
                                       "requires additional manual configuration.</div>|1|0",
                                       "DFS|Namespaces|One tree|0|0", "WINS|||1|0", "Backup|||0|0"));
      EXPECT_THAT(links(), ElementsAre("File>DFS 4", "File>dfssvc 4", "File>iis_common 4", "File>iis_www 4",
                                       "File>NFSServer 4", "WINS>wins 4"));
    }
    fs::remove(localization);
  }
}

// File>DFS points at a role and passes; the next link, to dfssvc, is refused and stops the run
// before WINS is stored. So the update marks File and DFS alone, and the rerun keeps their texts,
// adds WINS and the four links that File still lacks.
TEST_F(SrvroleloadTest, ARunThatStopsKeepsItsRowsAndTheNextAddsTheRest) {
  put("roles.xml", kDefinitions);
  refuse("dependencies", "new.dest_type = 2");
  expectFailure(run({package}), 78, cat("Database error processing family ID ", family.id(), " (reason: "));
  EXPECT_THAT(links(), ElementsAre("File>DFS 4"));

  sql("DROP TRIGGER refuse_dependencies; UPDATE server_roles SET description = 'Edited'");
  EXPECT_EQ(run({package}).status, 0);
  EXPECT_THAT(roles(), ElementsAre("File||Edited|1|0", "DFS||Edited|0|0", "WINS|||1|0"));
  EXPECT_EQ(links().size(), 5);
}

TEST_F(SrvroleloadTest, FailuresAreReported) {
  // A link that leads nowhere is reported, but the run still ends with 0.
  fs::create_symlink("nowhere", tree / "gone.xml");
  expectFailure(run({package}), 0, cat("package directory.", tree.native(), "/gone.xml'.\n"));

  put("roles.xml", kDefinitions);
  // Uses the list that the run before wrote, and names no directory.
  expectFailure(runProgram({"srvroleload", "--idfile=" + list}), 78, "No files found in directory\n");
  // Order matters here: with the unknown id first, nothing is processed, while the same two ids
  // the other way round succeed in the first test.
  expectFailure(run({9999, package}), 78, "Found no packages to process.\n");
  expectFailure(run({0}), 78, "Failed to get data for package ID 0 (reason: Bad package ID");
  sql("DROP TABLE tesapps");
  // Applications are needed before a role is stored, so this failure leaves no roles.
  expectFailure(run({package}), 70, "Exception: Database error retrieving application information (familyID = ");
  EXPECT_THAT(roles(), IsEmpty());
}

}  // namespace
