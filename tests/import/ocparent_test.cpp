#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "import/import_test.h"
#include "libqmrepo/applications/apps.h"
#include "support/family_builder.h"

namespace {

using Words = std::vector<std::string>;

class OcparentTest : public ImportTest {
 protected:
  int add(const std::string& name, int parent = -1, const char* type = StackApplicationTypeOC) {
    const QMAppInfo app{
        .name = name, .pathname = "/inf/oc.inf", .app_type = type, .familyId = family.id(), .parent = parent};
    return orThrow(newApp(repo, app, errmsg), errmsg);
  }

  static std::string record(const char* name, const char* parent, const char* kind = "OptionalComponent",
                            const char* inf = "oc.inf") {
    return text::cat('<', kind, "><Name n='", name, "'/><INF i='", inf, "'/><Parent p='", parent,
                     "'/><NeedsList><Needs n='other'/></NeedsList></", kind, '>');
  }

  Captured run(const std::string& records, const std::string& more = "--db=" + paths::repository().native()) const {
    writeFile(list, "<ShortcutsFile>" + records + "</ShortcutsFile>");
    return runProgram({"ocparent", "-NTestix", "--Family-Ver:1.0", "-Ax86_64", "-I" + list, more});
  }

  Words hierarchy() {
    std::vector<QMAppInfo> apps;
    orThrow(getAppsForFamily(repo, family.id(), apps, errmsg), errmsg);
    Words names;
    for (const QMAppInfo& app : apps) names.push_back(app.hier_name);
    return names;
  }

  FamilyBuilder family{repo};
};

TEST_F(OcparentTest, LinksComponentsToTheirParents) {
  const int games = add("games");
  add("moved", games);
  add("settled", games);
  add("service", -1, StackApplicationTypeSvc);
  for (const char* name : {"web", "ftp", "smtp", "orphan", "alone"}) add(name);

  const Captured result =
      run(record("ftp", "web") + record("smtp", "WEB") + record("moved", "web") + record("settled", "WEB") +
          record("orphan", "service") + record("service", "web") + record("alone", "") +
          record("alone", "web", "Service") + record("alone", "web", "OptionalComponent", "x.inf"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "ocparent: Error: Application 'moved' already has a parent.\n"
            "ocparent: Error: Application 'orphan' has a parent that cannot be found in the repository.\n");
  EXPECT_EQ(hierarchy(),
            (Words{"alone", "games", "games/settled", "orphan", "service", "web", "web/ftp", "web/moved", "web/smtp"}));
}

TEST_F(OcparentTest, FollowsTheHarvestersFileButMakesNoLoop) {
  for (const char* name : {"cover", "fax", "itself"}) add(name);
  put("oc.inf",
      "[Optional Components]\ncover\nfax\nitself\n[cover]\nParent=fax\nOptionDesc=\"<Caf\xE9> & \"\"more\"\"\"\n"
      "[fax]\nParent=cover\n[itself]\nParent=itself\n[Components]\nfax=a.dll,Entry,,,7\nitself=a.dll,Entry,,,7\n");
  ASSERT_EQ(runProgram({"winharvest", "--m", tree, "--p", tree}).status, 0);
  const Captured result =
      runProgram({"ocparent", text::cat("-F", family.id()), "-I" + (tree / "shortcuts.xml").native()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors,
            "ocparent: Error: Application 'fax' would become its own ancestor.\n"
            "ocparent: Error: Application 'itself' would become its own ancestor.\n");
  EXPECT_EQ(hierarchy(), (Words{"fax", "fax/cover", "itself"}));
}

TEST_F(OcparentTest, TracesTheFile) {
  EXPECT_EQ(run("<OptionalComponent><Name n='x'/><Service/></OptionalComponent>", "-v").output,
            "ShortcutsFile:\n\tOptionalComponent:\n\t\tName:\n\t\t\tn = x\n\tService:\n");
}

TEST_F(OcparentTest, ABadFileChangesNothingAndAFailedStoreIsReported) {
  add("ftp");
  add("web");
  const std::string good = record("ftp", "web");
  expectFailure(run(good + "<open>"), 1, "SAXParseException");
  expectFailure(run(good + "<Service><ServiceType svcType='x'/></Service>"), 1,
                "Unhandled exception in familyfilenames.\n");
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON tesapps BEGIN SELECT RAISE(ABORT, 'refused'); END");
  expectFailure(run(good), 1, "ocparent: Failed to reparent application 'ftp' (Reason: ");
  EXPECT_EQ(hierarchy(), (Words{"ftp", "web"}));
}

TEST_F(OcparentTest, TheCommandLineIsStrict) {
  const std::string input = "-I" + put("input");
  const std::pair<Words, std::string> cases[] = {
      {{"-F0"}, "Invalid option argument: family-id must be a positive integer.\n"},
      {{"-Fabc"}, "family-id option given as non-numeric string abc\n"},
      {{"-F4294967297"}, "non-numeric string"},
      {{"--family-id", "12"}, "Missing option argument: family-id"},
      {{"-F", "12"}, "Missing option argument: F requires"},
      {{"--db="}, "db option is empty, ignored."},
      {{"abc"}, R"("abc" is not a valid option.  It does not start with "--".)"},
      {{"ab"}, "  It is too small to be --<something>!"},
      {{""}, "  It is empty!"},
      {{"--"}, "Unknown option"},
      {{"--family=x"}, "Ambiguous option"},
      {{"-v", "-v"}, "more than once"},
      {{"-F1"}, "Required option not specified: input-file"},
      {{"-I/"},
       " option --input-file specifies an invalid file (file - / is not a regular file, check file mode.).\n"
       "Invalid option argument: / is invalid.\n"},
      {{input, "-d/no/where"}, "ocparent: Database (/no/where) cannot be opened. Err: "},
      {{input, "-NTestix"}, "ocparent: Insufficient family specification.  Either"},
      {{input, "-NX", "-V1", "-Ai386"}, "ocparent: Failed to find valid family ID in database.\n"},
  };
  for (auto [words, error] : cases) {
    words.insert(words.begin(), "ocparent");
    expectFailure(runProgram(words), 1, error);
  }
}

}  // namespace
