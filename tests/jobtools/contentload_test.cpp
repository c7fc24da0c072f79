/*
 * Runs contentload as a separate program against a small store that each fixture test fills for
 * itself, then checks its exit status, its messages, the shell script it prints and the rows it
 * leaves in job_contents. Data goes one way: files are stored first, their dentry numbers become
 * seed lines on standard input, and the output of the load may then be run by sh to build an image
 * under the fixture's root. The rule file, the database and job 42 are shared by all loads within
 * one test, so rows pile up from one load to the next unless the test deletes them. The scratch
 * root check is the exception and calls its function directly.
 */
#include <gmock/gmock.h>

#include "common/text.h"
#include "drivers/object_builder.h"
#include "jobtools/jobcontent/image_script.h"
#include "libqmcgen/safe_string.h"
#include "libqmcgen/url_coding.h"
#include "support/programs.h"
#include "support/root.h"
#include "support/stored_tree.h"

namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;
using text::cat;

class ContentLoad : public StoredTreeTest {
 protected:
  // The members declared below are initialised before this body runs, so rules already has its
  // path here. Each test starts from the staged rules and may overwrite this copy without touching
  // the staged file.
  ContentLoad() {
    fs::create_directories(rules.parent_path());
    fs::copy_file(stagedPath("etc/contentload.conf"), rules);
  }

  /// Later options take the place of the usual ones.
  Captured load(const std::string& seeds, const std::vector<std::string>& options = {}) {
    // No shell reads this vector, so ${root} reaches the program as those seven characters and
    // turns up unexpanded in the printed script. Both the name and value of an option are separate
    // words here, while the tests often add the --name=value form.
    std::vector<std::string> arguments = {"contentload",
                                          "--db",
                                          databasePath,
                                          "--root",
                                          "${root}",
                                          "--arch",
                                          "x86_64",
                                          "--familyid",
                                          cat(family.id()),
                                          "--jobid",
                                          "42",
                                          "--fileapp",
                                          programPath("storegetfile"),
                                          "--reqlistapp",
                                          programPath("storegetreqlist"),
                                          "--sodeps",
                                          programPath("sodeps"),
                                          "--sodepsconfig",
                                          stagedPath("etc/libdirs.conf")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runProgram(arguments, seeds);
  }

  /// As build-job runs it: from the job's folder, where the root is a name of one word, which the script leaves for its
  /// shell to expand.
  Captured runScript(const std::string& script) {
    // The script arrives on the standard input of sh. With root set to its last component and the
    // working directory set to folder, everything the script writes under ${root} lands in
    // folder/root, where the tests look.
    takeOwnership();
    return capture({.arguments = {"sh"}, .environment = {{"root", root.filename()}}, .directory = folder.path()},
                   script);
  }

  // Gives one "sequence|pathname" line per row, with no newline after the last, such as
  // "1|/opt\n2|/opt/taken". The join drops a row whose dentry does not exist.
  std::string jobContents() {
    return sql(
        "SELECT sequence, pathname FROM job_contents, dentries WHERE FileId = dentryid AND jobid = 42 ORDER BY "
        "sequence");
  }

  // One triple per line, split by blanks: seed("/program", 5) gives "/program 0 5\n". A path that
  // itself holds blanks or newlines has to go through pathToUrl first, or it would break the
  // triple apart.
  static std::string seed(const std::string& url, int dentry) { return cat(url, " 0 ", dentry, '\n'); }

  ScopedVariable installation{"QMROOT", folder.path()};
  fs::path rules = folder / "opt/Dizedared/etc/contentload.conf";
  fs::path root = folder / "root";
};

TEST_F(ContentLoad, CompletesTheJobAfterItsLastRowAndPrintsTheScript) {
  // The % in the directory name is also an SQL wildcard. Were it matched as a pattern, /usr/a%
  // would cover /usr/ab too, which is why the decoy is stored beside it.
  const int script = file("/usr/a%/run", "#!/bin/sh\n");
  file("/usr/ab/decoy", "");
  // The target is relative and has a "." in it, so reaching /bin/dash takes resolving it from
  // /bin: up to the root, into bin, past the dot.
  const int shell = link("/bin/sh", "../bin/./dash");
  const int dash = file("/bin/dash", "");
  sql(cat("INSERT INTO job_contents(jobid, dentryid, sequence) VALUES(42, ", dash, ", 7)"));
  // Three seeds, one of them useful: the second has dentry 0 and the third lacks its last field
  // and newline. Both are passed over without a message or a failing status.
  const Captured result = load(seed("file:///usr/a%25/run", script) + seed("/nothing", 0) + "/unfinished 0");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
  // Everything between the first line and EOF is here-document text, so the mkdir line travels
  // down the pipe with the "dentry|url" lines. EOF is unquoted, which lets the shell expand
  // ${root} inside. Directories precede what they hold, and the % of a path is written as %25.
  EXPECT_EQ(result.output,
            cat("cat <<EOF | ", programPath("storegetfile"), " -e --db ", shellWord(pathToUrl(databasePath.native())),
                " --prefix ${root} -f -\nmkdir -p \"${root}\"\n", directory("/usr"), "|/usr\n", directory("/usr/a%"),
                "|file:///usr/a%25\n", script, "|file:///usr/a%25/run\n", directory("/bin"), "|/bin\n", shell,
                "|/bin/sh\n", dash, "|/bin/dash\nEOF\n"));
  // Numbering goes on from the 7 already there. /bin/dash is added again as 13, since a row from
  // before the run does not count as already loaded.
  const std::string rows = "7|/bin/dash\n8|/usr\n9|/usr/a%\n10|/usr/a%/run\n11|/bin\n12|/bin/sh\n13|/bin/dash";
  EXPECT_EQ(jobContents(), rows);

  // The same triple given as words instead of on standard input, with the path unencoded. The
  // script must match exactly while --nojobdata leaves the rows as they were.
  EXPECT_EQ(load("", {"--nojobdata", "/usr/a%/run", "0", cat(script)}).output, result.output);
  EXPECT_EQ(jobContents(), rows);
}

TEST_F(ContentLoad, RulesDecideWhatIsAddedAndWhatIsSearched) {
  for (const char* path : {"/wanted", "/unwanted", "/doc/manual"}) file(path, "");
  // Each seed tests one section: /a.conf is searched and brings /wanted, but ^/doc/ keeps
  // /doc/manual out; /a.txt does not match \.conf$, so its include is ignored; /quiet may not be
  // parsed, so its interpreter line is not followed.
  const std::string seeds = seed("/a.conf", file("/a.conf", "include /wanted /doc/manual\n")) +
                            seed("/a.txt", file("/a.txt", "include /unwanted\n")) +
                            seed("/quiet", file("/quiet", "#!/unwanted\n"));
  const std::string text =
      "<is_config_file>\r\n \\.conf$ \r\n</is_config_file> end\n<noadd>\n^/doc/\n</noadd>\n"
      "<do_not_parse>\nquiet\n</do_not_parse>\n";
  // The rules must read the same as plain text and as base64. The carriage returns, the blanks
  // around the pattern and the word after the closing tag must make no difference either.
  for (const std::string& form : {text, capture({.arguments = {"base64"}}, text).output}) {
    writeFile(rules, form);
    // Without this the second pass would number its rows from 5 and the comparison would fail.
    sql("DELETE FROM job_contents");
    load(seeds);
    EXPECT_EQ(jobContents(), "1|/a.conf\n2|/a.txt\n3|/quiet\n4|/wanted");
  }
}

TEST_F(ContentLoad, AnyFaultInTheRuleFileStopsTheRun) {
  const std::pair<std::string, std::string> cases[] = {
      {"#\nrule\n", " line 2 Error:is being ignored, it is outside any section. \n"},
      {"<noadd>\n<noadd>\n</noadd>\n", " line 2 Error: line parse error on <noadd>  a section is already open.\n"},
      {"</noadd>\n", " line 1 Error: has  </noadd>  which closes a section, but none is open.\n"},
      {"<noadd>\r</do_not_parse>\n", " line 2 Error: final section never closed. \n"},
      {"<noadd>\na\\( b\n</noadd>\n", " line 2 Error: got regex compile failure on a\\(\n"},
      {std::string("#\n\0", 3), "is  not likely to really be a configure file!\n"},
      {std::string(20001, '#'), "is too large to really be a configure file.\n"},
  };
  for (const auto& [contents, message] : cases) {
    writeFile(rules, contents);
    const Captured result = load("");
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.errors,
                EndsWith(cat(message, programPath("contentload"), " failed to load configure records. \n")));
  }
}

TEST_F(ContentLoad, RefusesDangerousRootsAndUnusableInput) {
  // Each word is appended to the usual arguments, so a root here replaces ${root}. /binaries is
  // refused because it merely begins with /bin. The last case counts words: load passes 19 with
  // the program name, so /lonely makes 20 and is a lone word where triples are expected.
  const std::pair<std::string, std::string> cases[] = {
      {"--root=//", " Error --root must be present and non-empty and not 'dangerous'. Giving up.\n"},
      {"--root=/binaries", " Error --root \"/bin\" seems dangerous to host system so is not allowed.  Giving up.\n"},
      {"--root=/tmp/../etc", "seems dangerous"},
      {"--root=//etc", "seems dangerous"},
      {"--jobid=0", " Error option --jobid contained invalid ID number Giving up.\n"},
      {"-p1x", "Invalid value, field argument -p (--familyid)  has value 1x which is not a number \n"},
      {"--fileids=/absent", "cannot be opened"},
      {"--fileids=/", " ERROR on file - input, 0 triples found.\n Giving up, no action\n"},
      {"/lonely", "has the wrong length 20 19\n"},
  };
  for (const auto& [word, message] : cases) {
    const Captured result = load("", {word});
    EXPECT_EQ(result.status, 1) << word;
    EXPECT_THAT(result.errors, HasSubstr(message));
  }
  // A root below /usr can still be accepted, and an empty standard input is no error, unlike the
  // --fileids source above that yields no triples.
  EXPECT_EQ(load("", {"--root=/usr/tmp/image"}).status, 0);
}

TEST(ImageScript, AScratchRootIsTemporaryAndNeverGoesUp) {
  // The match is on leading text, so /tmpbuild passes as well as /tmp. Two dots inside a name, as
  // in a..b, do not go up; a whole ".." component does.
  for (const char* root : {"/tmpbuild/root", "/var/tmp/a..b", "$root/x"})
    EXPECT_TRUE(image_script::isScratchRoot(root)) << root;
  for (const char* root : {"/opt/build", "${root}", "/tmp/../etc"})
    EXPECT_FALSE(image_script::isScratchRoot(root)) << root;
}

TEST_F(ContentLoad, FailsButKeepsItsWorkWhenAToolOrTheJobFails) {
  const std::string seeds = seed("/program", file("/program", buildLibrary({})));
  // Each pass breaks one helper. The run reports failure yet still prints the complete script and
  // adds its row, hence the three rows for /program afterwards.
  for (const char* option : {"--sodeps=/absent", "--sodepsconfig=/absent", "--reqlistapp=/bin/false"}) {
    const Captured result = load(seeds, {option});
    EXPECT_EQ(result.status, 1) << option;
    EXPECT_THAT(result.errors, HasSubstr("  failed (1)\n"));
    EXPECT_THAT(result.output, EndsWith("|/program\nEOF\n"));
  }
  EXPECT_EQ(jobContents(), "1|/program\n2|/program\n3|/program");

  sql("CREATE TRIGGER full BEFORE INSERT ON job_contents BEGIN SELECT RAISE(ABORT, 'full'); END");
  const Captured result = load(seeds);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr(": failed to add '/program' to job 42.\n"));
}

TEST_F(ContentLoad, StopsRatherThanNumberPastTheLastSequence) {
  const int program = file("/program", "");
  // 2147483647 is the largest signed 32-bit value, so the next number would overflow. The run must
  // add nothing and leave this row alone.
  sql(cat("INSERT INTO job_contents(jobid, dentryid, sequence) VALUES(42, ", program, ", 2147483647)"));
  const Captured result = load(seed("/program", program));
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.errors, HasSubstr(": failed to add the files to job 42: Job 42 holds the sequence number "
                                       "2147483647, after which none is left\n"));
  EXPECT_EQ(jobContents(), "2147483647|/program");
}

TEST_F(ContentLoad, ARegistryKeysProviderBringsItsWholePackage) {
  const int user = file("/user.dll", buildDll());
  package = family.package("provider");
  // The package was switched after /user.dll was stored, so this file and /companion go into
  // "provider". /companion has no registry row and is not seeded, so it can reach the job only
  // through that package.
  const int provider = file("/provider.inf", "");
  file("/companion", "");
  sql("INSERT INTO reg_keys(id, key) VALUES(1, 'key')");
  sql(cat("INSERT INTO reg_users(keyId, fileId) VALUES(1, ", user, ")"));
  sql(cat("INSERT INTO reg_providers(keyId, fileId) VALUES(1, ", provider, ")"));
  load(seed("/user.dll", user));
  EXPECT_THAT(jobContents(), testing::AllOf(HasSubstr("|/provider.inf"), HasSubstr("|/companion")));
}

TEST_F(ContentLoad, LinksInitScriptsIntoTheRunLevelWithoutRunningTheirNames) {
  directory("/etc/rc.d/rc3.d");
  std::string seeds;
  // Holds a quote, both forms of command substitution, a backslash and a double quote. The next
  // name instead carries "touch pwned" as a line of its own. If either were run as code, pwned
  // would appear in folder, the script's working directory.
  const std::string hostile = "a'$(touch pwned)`touch pwned`\\\"";
  for (const std::string& name : {hostile, std::string("b\ntouch pwned\n"), std::string("functions")}) {
    const std::string path = "/etc/rc.d/init.d/" + name;
    seeds += seed(pathToUrl(path), file(path, ""));
  }
  runScript(load(seeds).output);
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_EQ(fs::read_symlink(root / "etc/rc.d/rc3.d" / hostile), "/etc/rc.d/init.d/" + hostile);
  // Just the first name gets a link: the one with newlines and "functions" are left out.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "etc/rc.d/rc3.d"), {}), 1);
}

TEST_F(ContentLoad, MakesNoRunLevelLinkThroughAStoredLink) {
  fs::create_directory(folder / "outside");
  // A run level link written through this stored link would land outside the image, so the script
  // must still deliver sshd but leave the target directory empty.
  link("/etc/rc.d/rc3.d", folder / "outside");
  runScript(load(seed("/etc/rc.d/init.d/sshd", file("/etc/rc.d/init.d/sshd", ""))).output);
  EXPECT_TRUE(fs::exists(root / "etc/rc.d/init.d/sshd"));
  EXPECT_TRUE(fs::is_empty(folder / "outside"));
}

TEST_F(ContentLoad, TakesTheDirectoriesThatTheFamilyLacksFromTheFilesFamilyOrMakesThem) {
  FamilyBuilder other(repo, "Other");
  const int given = other.package("given");
  const int taken = other.file(given, "/opt/taken", "taken");
  const int made = other.file(given, "/opt/made/given", "made");
  // A third family's directory is neither family's, and says nothing until it is made.
  FamilyBuilder third(repo, "Third");
  third.directory(third.package("third"), "/opt/made");
  // Removes the directory's own entry while keeping the file below it, so neither the recipe's
  // family nor Other can supply /opt/made.
  sql(cat("DELETE FROM dentries WHERE pathname = '/opt/made' AND family = ", other.id()));
  const Captured result = load(seed("/opt/taken", taken) + seed("/opt/made/given", made));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, cat(programPath("contentload"),
                               ": Directory /opt/made is in neither the recipe's family "
                               "nor that of /opt/made/given, so the build makes it, with mode 0755, owned by root.\n"));
  EXPECT_THAT(result.output,
              HasSubstr(cat("\n", other.directory(given, "/opt"), "|/opt\n", taken,
                            "|/opt/taken\nmkdir -m 0755 '${root}/opt/made'\n", made, "|/opt/made/given\n")));
  // A directory that the build makes has no dentry to record, so the script has four entries here
  // but the job three rows.
  EXPECT_EQ(jobContents(), "1|/opt\n2|/opt/taken\n3|/opt/made/given");
  runScript(result.output);
  EXPECT_EQ(readFile(root / "opt/made/given"), "made");

  // Without the lines that write the image, the job's script makes it.
  EXPECT_EQ(load(seed("/opt/made/given", made), {"--fileapp="}).output, "");

  // A run of slashes is one: "/opt/" is /opt again, and "/opt//made/" is /opt//made.
  const Captured doubled = load(seed("/opt//made//given", made));
  EXPECT_EQ(doubled.errors, cat(programPath("contentload"),
                                ": Directory /opt//made is in neither the recipe's family "
                                "nor that of /opt//made//given, so the build makes it, with "
                                "mode 0755, owned by root.\n"));
}

/// The parameter says whether /lib and /lib64 are stored as links into /usr.
class RealPrograms : public ContentLoad, public testing::WithParamInterface<bool> {};

TEST_P(RealPrograms, RunInTheirImage) {
  if (!requireUserNamespace("Running a program under chroot")) return;
  if (GetParam()) {
    link("/lib", "usr/lib");
    link("/lib64", "usr/lib64");
  }
  std::string seeds;
  std::vector<std::string> libraries;
  for (const char* program : {"/usr/bin/bash", "/usr/bin/ls"}) {
    // Only the two programs are seeded. Their libraries are put in the store but not named, so
    // they reach the image only if the load finds them.
    seeds += seed(program, storeFromHost(program));
    for (const std::string& library : librariesOf(program)) libraries.push_back(library);
  }
  for (const std::string& library : libraries) storeFromHost(library, GetParam());
  // Stored but never seeded: the listing below must go from bash to ls with no cat, which shows
  // that unneeded files stay out.
  storeFromHost("/usr/bin/cat");

  const Captured script = load(seeds);
  ASSERT_EQ(script.errors, "");
  ASSERT_EQ(runScript(script.output).errors, "");
  // The lone "-" becomes $0, so the libraries start at $1 and "$@" holds them all. ls -L follows
  // links, so a link without its target fails the command.
  std::vector<std::string> command = {"/usr/bin/bash", "-c", "/usr/bin/ls /usr/bin && /usr/bin/ls -L \"$@\"", "-"};
  command.insert(command.end(), libraries.begin(), libraries.end());
  const Captured result = runInImage(root, command);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_THAT(result.output, testing::StartsWith("bash\nls\n/"));
}

INSTANTIATE_TEST_SUITE_P(LinkedLib, RealPrograms, testing::Bool());

}  // namespace
