/*
 * Runs pathresolve, familyfilenames, hostimportinit and jobtunecheck on a new repository and
 * compares their status, output and errors with the text expected. A test stores files, packages
 * or settings by the fixture's helpers or plain SQL, then starts the tool through run(), which
 * names the database. Where a tool writes a file or rows, the test reads them back, in two tests
 * also after a refusal, which must change nothing.
 */
#include "libqmrepo/settings/setting_flags.h"
#include "tools/tool_test.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;
using text::cat;

class PathResolve : public ToolTest {
 protected:
  Captured resolve(const std::string& names, Words options = {}) const {
    writeFile(list, names);
    options.insert(options.begin(), {"pathresolve", "stray", "-F" + familyID, "-I" + list});
    return run(options);
  }

  const std::string list = folder / "list";
};

TEST_F(PathResolve, WritesEachFormat) {
  const int id = file("/a b", "");
  // The first line loses its leading blanks and its carriage return and becomes "/a b", the second
  // is blank and is dropped, and the third keeps its last blank, so it is another path, which the
  // repository lacks.
  const std::string names = " \t/a b\r\n \n/a b \n";
  const std::string missing = "pathresolve: pathname '/a b ' not found in database.\n";
  expectResult(resolve(names), 0, cat("file:///a%20b 0 ", id, '\n'), missing);
  expectResult(resolve(names, {"--skip"}), 0, cat("file:///a%20b 0 ", id, "\nfile:///a%20b%20 0 SKIP\n"));
  expectResult(resolve(names, {"--skip", "-Zgetfile"}), 0, cat(id, "|file:///a%20b\n"), missing);
  // The output goes to the file that the names come from, so all of the input must be read before
  // that file is opened for writing.
  expectResult(resolve(names, {"-Zfileids", "-O" + list}), 0, "", missing);
  EXPECT_EQ(readFile(list), cat(id, '\n'));
}

TEST_F(PathResolve, TakesTheNewestUnlessAPackageIsNamed) {
  const int older = file("/f", "");
  const int second = family.package("second");
  const int newer = family.file(second, "/f");
  EXPECT_EQ(resolve("/f").output, cat("/f 0 ", newer, '\n'));
  EXPECT_EQ(resolve("/f", {cat("-P", package)}).output, cat("/f 0 ", older, '\n'));
  // -pbase names the package that holds the older file, and it wins over the -P that names the
  // second.
  EXPECT_EQ(resolve("/f", {cat("-P", second), "-pbase"}).output, cat("/f 0 ", older, '\n'));
}

TEST_F(PathResolve, FailsOnBadInputAndLostOutput) {
  file("/f", "");
  expectResult(resolve(" \n"), 1, "", cat("pathresolve: collected no files from '", list, "'.\n"));
  // /dev/full can be opened but fails each write for want of space, so the loss shows only if the
  // tool checks its writes.
  expectResult(resolve("/f", {"-O/dev/full"}), 1, "", "Failed to write output file '/dev/full'.\n");
  EXPECT_THAT(resolve("/f", {"-ZTriples"}).errors, EndsWith("Triples is invalid.\n"));
}

using FamilyFileNames = ToolTest;

TEST_F(FamilyFileNames, OverwritesAnExistingFileWithLowerCasePaths) {
  file("/READ.Me", "");
  file("/read.me", "");
  const std::string output = folder / "names";
  // No file is there yet, and the tool overwrites but does not create, so it fails.
  EXPECT_EQ(run({"familyfilenames", "-F" + familyID, "-O" + output}).status, 1);

  writeFile(output, "old");
  expectResult(run({"familyfilenames", "-F999", "-O" + output}), 1, "", "Family 999 has no files.\n");
  EXPECT_EQ(readFile(output), "old");
  expectResult(run({"familyfilenames", "-NTestix", "-V1.0", "-Ax86_64", "-O" + output}), 0, "");
  EXPECT_THAT(readFile(output), EndsWith("/read.me\n/read.me\n"));
}

using HostImportInit = ToolTest;

TEST_F(HostImportInit, IsAllOrNothingAndRunsOnce) {
  const auto rows = [&] {
    return sql(
        "SELECT (SELECT count(*) FROM families), (SELECT count(*) FROM distributions),"
        " (SELECT count(*) FROM packages), (SELECT count(*) FROM dentries)");
  };
  const std::string before = rows();
  sql("INSERT INTO recipes(name, folder) VALUES('QM Live Import', 1)");
  expectResult(run({"hostimportinit"}), 1, "", "hostimportinit: live import recipe already exists.\n");
  EXPECT_EQ(rows(), before);

  sql("DELETE FROM recipes");
  expectResult(run({"hostimportinit"}), 0, "");
  expectResult(run({"hostimportinit"}), 0, "hostimportinit: Live Import has already been set up in the repository.\n");
  // The joins give a row only if recipe, type, family, package, kernel and parent folder refer to
  // one another. 644 is the three permission columns run together.
  EXPECT_EQ(sql(R"(SELECT r.name, t.type_name, r.base_obj_id, r.user_perm || r.group_perm || r.other_perm, f.os,
                          p.vendor, kernel.pathname, parent.pathname
                   FROM recipes r JOIN recipe_types t ON t.id = r.type_id JOIN families f ON f.id = r.family_id
                   JOIN packages p ON p.family = f.id JOIN dentries kernel ON kernel.package = p.id
                   JOIN dentries parent ON parent.FileId = kernel.DirId)"),
            "QM Live Import|4|-1|644|liveimport|Dizedared|/liveImportKernel|/@Dizedared@");
}

class JobTuneCheck : public ToolTest {
 protected:
  /// The words are KEY=VALUE. Keys that begin with "safe" are safe, and those that begin with "secret" are secure.
  void giveSettings(int job, const std::string& words) {
    for (const std::string& word : text::words(words)) {
      const Words pair = text::split(word, '=');
      const bool secure = word.starts_with("secret");
      // A key such as k gets the unsafe bit alone, safe gets neither bit, and secret gets both, so
      // secure settings are compared as well.
      const int flags = (!word.starts_with("safe") << QM_SF_UNSAFE) | (secure << QM_SF_SECURE);
      // The action type's id comes from the SELECT, so without a 'Set Variable' row nothing would
      // be inserted, and no error raised.
      sql(cat("INSERT INTO settings2(key, targetcontents, flags, jobid, folder, rankid, actiontypeid) SELECT '",
              pair[0], "', '", secure ? repo->encrypt(pair[1]) : pair[1], "', ", flags, ", ", job,
              ", 1, 1, id FROM setting_action_types WHERE name = 'Set Variable'"));
    }
  }

  Captured compare(const std::string& a, const std::string& b) {
    sql("DELETE FROM settings2");
    giveSettings(1, a);
    giveSettings(2, b);
    return run({"jobtunecheck", "-a1", "-b2", "-v"});
  }
};

TEST_F(JobTuneCheck, ComparesTheUnsafeSettingsBothWays) {
  const struct {
    const char *a, *b;
    int status;
    const char* lastLine;
  } cases[] = {
      {"safe=1", "safe=2", 0, "No unsafe settings found\n"},
      {"k=1", "", 1, "Missing unsafe settings found\n"},
      {"k=1 k=2 j=3", "j=3 k=2 k=1", 0, "Keys k matches 1\n"},
      {"k=1", "k=1 k=2", 1, "Keys k do not match\n"},
      {"k=1", "k=1 j=1", 1, "Key jis not in the other set\n"},
      {"secret=a", "secret=b", 1, "Keys secret do not match\n"},
  };
  // A key may have several values, whose order does not count but whose number does: k=1 k=2
  // matches k=2 k=1, while k=1 alone does not. A key that only one side has fails from either
  // side, and safe values may differ.
  for (const auto& [a, b, status, lastLine] : cases) {
    const Captured result = compare(a, b);
    EXPECT_EQ(result.status, status) << a << " against " << b;
    EXPECT_THAT(result.output, EndsWith(lastLine));
  }
  expectResult(run({"jobtunecheck", "-a1", "-b1"}), 0, "");
}

TEST_F(JobTuneCheck, ShowsNoSecureValue) {
  const std::string output = compare("secret=hunter2", "secret=hunter2").output;
  // The setting's line must be there, or the absence of its value would prove nothing. The mask
  // has eight characters for a value of seven.
  EXPECT_THAT(output, HasSubstr("Saving Set B:2 secret ********\n"));
  EXPECT_THAT(output, testing::Not(HasSubstr("hunter2")));
}

}  // namespace
