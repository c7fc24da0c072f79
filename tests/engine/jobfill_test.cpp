/*
 * Runs the built jobfill program on a small repository in a temporary folder and checks the job's
 * rows, the messages, the exit status and the shell script that come out. The fixture lays the
 * folder out as an installation, stores recipe 9 with job 42, and has helpers that write
 * attributes, packages, dependencies and applications. A typical test stores files, calls fill,
 * which replaces the stack and empties the job before the run, and then compares contents(). Tests
 * of numbering call run instead, which keeps the rows already there. Some tests also execute the
 * printed script and look at the image it makes.
 */
#include <gmock/gmock.h>

#include <limits>

#include "common/paths.h"
#include "libqmcgen/safe_string.h"
#include "libqmrepo/applications/apps.h"
#include "libqmrepo/jobs/job_contents.h"
#include "libqmrepo/recipes/recipe_types.h"
#include "support/programs.h"
#include "support/root.h"
#include "support/stored_tree.h"

namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using text::cat;
using Words = std::vector<std::string>;

// Ends at the opening quote, so that a test can append the very instruction that it expects to
// fail.
constexpr char kWarning[] = "Failed to generate any output for instruction '";

/// Job 42 of a lightweight recipe, whose base file is /kernel.
class JobFill : public StoredTreeTest {
 protected:
  JobFill() : StoredTreeTest(newRepository()) {
    fs::create_directories(paths::installed("libexec"));
    fs::create_symlink(stagedPath("etc"), paths::installed("etc"));
    // Linked one by one rather than as a whole folder, so that a test can replace or remove a
    // single tool.
    for (const char* tool : {"contentload", "sodeps", "storegetfile", "storegetreqlist"}) {
      fs::create_symlink(programPath(tool), paths::installed("libexec") / tool);
    }
    sql(cat("INSERT INTO recipes(id, name, family_id, base_obj_id, folder) VALUES(9, 'web', ", family.id(), ", ",
            file("/kernel", ""), ", 1)"));
    // Has to follow the INSERT, since it updates the stored row and would change nothing before
    // that.
    setRecipeType(QM_RECIPE_TYPE_LIGHTWEIGHT);
    sql("INSERT INTO jobs(id, recipe, user_name) VALUES(42, 9, 'root')");
  }

  /// Has the script write the image below the folder as build-job has it write one: from the job's folder, where the
  /// root is a name of one word, which the script leaves for its shell to expand.
  Captured writeImage(const std::string& script, const std::string& image,
                      std::vector<std::string> shell = {"sh"}) const {
    return capture({.arguments = std::move(shell), .environment = {{"root", image}}, .directory = folder.path()},
                   script);
  }

  // The UPDATE has no WHERE and so reaches every recipe, which is enough while recipe 9 is the
  // only one that the tests here insert.
  void setRecipeType(QMRecipeTypeName type) {
    sql(cat("UPDATE recipes SET type_id = ", QMRecipeType(repo, type).getID()));
  }

  // The owner is the start of a table's name: "recipe" writes to recipe_attributes. The value goes
  // between single quotes as it is, so callers pass none that holds a quote.
  void attribute(const char* owner, int object, const char* name, const std::string& value, int inFolder = 1) {
    sql(cat("INSERT INTO ", owner, "_attributes(object_id, attr_name, attr_value, folder) VALUES(", object, ", '", name,
            "', '", value, "', ", inFolder, ")"));
  }

  /// Makes a new package the current one, with one file.
  int packageWith(const std::string& path, const QMPackage& details = {}) {
    package = family.package(path.substr(1), details);
    // Relies on package having been set just above, and files stored after this call join the same
    // package too, until another becomes current.
    file(path, "");
    return package;
  }

  // Each destination needs a strength of its own, hence the vector of equal length that makes them
  // all mandatory.
  void depend(QMDependencyObject source, const std::vector<QMDependencyObject>& destinations) {
    source.setDependencies(repo, family.id(), QM_DOM_SERVER_ROLE, destinations,
                           std::vector(destinations.size(), QM_DEP_MANDATORY));
  }

  void exclude(int excluded, const char* arch) {
    sql(cat("INSERT INTO package_exclusions(family, arch, exclude) VALUES(", family.id(), ", '", arch, "', ", excluded,
            ")"));
  }

  // Takes the details by value to fill in the family, so callers leave familyId out. A failure
  // throws with the repository's message instead of returning a bad id.
  int application(QMAppInfo details) {
    details.familyId = family.id();
    return orThrow(newApp(repo, details, errmsg), errmsg);
  }

  void replaceLoader(const std::string& commands) {
    // The path is a symbolic link at first. Writing without removing it would follow the link and
    // overwrite the built program that other tests use.
    fs::remove(paths::installed("libexec/contentload"));
    writeFile(paths::installed("libexec/contentload"), "#!/bin/sh\n" + commands, 0755);
  }

  // Adds no job number, so that a test can also try a missing or a bad one. The caller's options
  // come after the common ones.
  Captured run(const Words& options) {
    Words arguments = {"jobfill", cat("--db=", databasePath.string()), "--libdirs", stagedPath("etc/libdirs.conf")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runProgram(arguments);
  }

  /// Gives the recipe this stack, and fills the job anew.
  Captured fill(const Words& stack, Words options = {}) {
    // Emptying the job makes its numbers start at 1 again. Only folder 1 loses its attributes, so
    // an instruction that a test puts in another folder outlives each fill.
    sql("DELETE FROM job_contents; DELETE FROM recipe_attributes WHERE folder = 1");
    for (const std::string& instruction : stack) attribute("recipe", 9, "qm.recipestack", instruction);
    options.push_back("-j42");
    return run(options);
  }

  /// The rows as "SEQUENCE|PATH", with blanks between them.
  std::string contents() {
    // Files added together share a sequence number, so the row's id settles their order and keeps
    // the result stable.
    const std::string rows =
        sql("SELECT sequence, pathname FROM job_contents JOIN dentries ON FileId = dentryid ORDER BY sequence, id");
    return text::replaceAll(rows, "\n", " ");
  }

  // Initialised after the base class, which provides folder, and before the constructor's body,
  // which already asks for installed paths.
  ScopedVariable installation{"QMROOT", folder.path()};
};

// Walking a directory lists it under one number and its children under the next, level by level.
// For /d that is 1 for itself, 2 for its three children, 3 and 4 for /d/sub and its child, 5 and 6
// for /d/then, and only then 7 and 8 for /d/sub/deep. A subdirectory therefore shows twice, once
// as a child and once when walked.
TEST_F(JobFill, InstructionsActInOrderOnWhatEarlierOnesLeft) {
  const int one = file("/d/one", "");
  file("/d/sub/deep/two", "");
  file("/d/then/three", "");
  link("/link", "d");
  const int tools = packageWith("/tool");
  const int manual = file("/manual", "");
  attribute("package", tools, "qm.packagegroup", "Tools");
  attribute("dentry", manual, "qm.filetype", "doc");
  // Belongs to folder 2, so it must have no effect: if it were followed, /tool would turn up in
  // the first case below.
  attribute("recipe", 9, "qm.recipestack", "addPathname:/tool", /*inFolder=*/2);
  const std::string addOne = cat("addFileID:", one);
  const std::string addTools = cat("addPackageID:", tools);

  // Removing rows frees no numbers: after two adds and a removal, the next add of the same file
  // gets 3. A link is added without being followed, and neither a trailing slash nor a percent
  // sign finds /d. An id may have a blank before it or letters after it. A blueprint puts the base
  // file first, then the directory, then the file, as in 2|/kernel 3|/d 4|/d/one.
  const std::pair<Words, std::string> cases[] = {
      {{"addPathname:/d"},
       "1|/d 2|/d/one 2|/d/sub 2|/d/then 3|/d/sub 4|/d/sub/deep 5|/d/then 6|/d/then/three 7|/d/sub/deep "
       "8|/d/sub/deep/two"},
      {{"addPathname:/link", "addPathname:/d/", "addPathname:/d%", "blueprintPathname:/no", "blueprintFileID:999"},
       "1|/link"},
      {{"addPathname:/d", "removePathname:/d/sub", "removePathname:/d/then/three"},
       "1|/d 2|/d/one 2|/d/then 5|/d/then"},
      {{"addPathname:/", "removePathname:/d"}, "1|/ 2|/kernel 2|/link 2|/tool 2|/manual"},
      {{addTools, addOne, "removePathname:/"}, ""},
      {{addOne, addOne + "abc", cat("addFileID: ", one)}, "1|/d/one 2|/d/one 3|/d/one"},
      {{addOne, addOne, cat("removeFileID:", one), addOne}, "3|/d/one"},
      {{addTools, addOne}, "1|/tool 1|/manual 2|/d/one"},
      {{addTools, addOne, cat("removePackageID:", tools)}, "2|/d/one"},
      {{addTools, addOne, "removePackageGroup:Tools"}, "2|/d/one"},
      {{addTools, "removeFiletype:doc", "addFiletype:doc"}, "1|/tool 2|/manual"},
      {{addOne, "blueprintPathname:/d/one", addOne}, "1|/d/one 2|/kernel 3|/d 4|/d/one 5|/d/one"},
      {{cat("blueprintFileID:", manual)}, "1|/kernel 2|/manual"},
      {{cat("blueprintPackageID:", tools)}, "1|/kernel 2|/tool 3|/manual"},
      {{"addPathname", "addPathname:", ":/d"}, ""},
  };
  for (const auto& [stack, expected] : cases) {
    SCOPED_TRACE(text::join(stack, " "));
    // Finding nothing is not a failure: /no and file 999 add no rows, yet they must draw no
    // warning.
    EXPECT_THAT(fill(stack).errors, Not(HasSubstr(kWarning)));
    EXPECT_EQ(contents(), expected);
  }

  // Postops act after the stack and take the next numbers, here 2 and 3, while the unknown one
  // takes none. The plain run that follows does not empty the job, so the stack's file is added
  // once more, as 4.
  fill({addOne}, {"--postop=addPathname:/link", "--postop=nonsense:1", "--postop=addPathname:/tool"});
  run({"-j42"});
  EXPECT_EQ(contents(), "1|/d/one 2|/link 3|/tool 4|/d/one");
}

TEST_F(JobFill, AFailingInstructionDrawsAWarningAndTheRestStillRun) {
  file("/last", "");
  // ABORT undoes only the statement that met the trigger, so the row for /d, added by an earlier
  // statement, stays.
  sql(cat("CREATE TRIGGER refuse BEFORE INSERT ON job_contents WHEN NEW.dentryid = ", file("/d/refused", ""),
          " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // An id without any leading digit fails, unlike one that merely has letters after its number.
  const Words failing = {"addPackageName:base", "removePackageName:base", "addPackageGroup:Tools", "unknown:1",
                         "addFileID:abc",       "blueprintPackageID:0",   "initializeStack:web",   "addPathname:/d"};
  const Captured result = fill(failing, {"--postop=addPathname:/last"});
  // Failed instructions show in the messages alone, and the exit status stays 0.
  EXPECT_EQ(result.status, 0);
  for (const std::string& instruction : failing) EXPECT_THAT(result.errors, HasSubstr(kWarning + instruction + "\n"));
  for (const char* reason : {"Failed to get file list for package '0' (reason :Bad package ID).\n",
                             "Failed to get environment initialization data for server roles web (reason: ",
                             "Failed to add directory '/d' to job (reason: "}) {
    EXPECT_THAT(result.errors, HasSubstr(reason));
  }
  // The refused child had already used up number 2, so the postop's file gets 3.
  EXPECT_EQ(contents(), "1|/d 3|/last");
}

// The two directories hold each other, so a walk without a memory would not end. Here /d gets 1
// and its child /d/sub 2, then /d/sub is walked as 3 and shows /d as its child at 4, which is not
// walked again.
TEST_F(JobFill, ADirectoryThatIsStoredBelowItselfIsWalkedOnce) {
  sql(cat("UPDATE dentries SET DirId = ", directory("/d/sub"), " WHERE pathname = '/d'"));
  fill({"addPathname:/d"});
  EXPECT_EQ(contents(), "1|/d 2|/d/sub 3|/d/sub 4|/d");
}

// The role needs server and library, server needs agent, library, old and config, and library
// needs deep. What is reached twice, such as library, is added once, and the application comes
// after the files and packages.
TEST_F(JobFill, DependenciesBringPackagesFilesAndApplicationsButNothingExcluded) {
  const QMDependencyObject config(QM_DEP_TYPE_DENTRY, file("/config", ""));
  const auto stored = [&](const char* path) { return QMDependencyObject(QM_DEP_TYPE_PACKAGE, packageWith(path)); };
  const auto server = stored("/server"), library = stored("/library"), deep = stored("/deep"), old = stored("/old");
  packageWith("/agent");
  const QMDependencyObject agent(QM_DEP_TYPE_TESAPP,
                                 application({.name = "agent", .pathname = "/agent", .app_type = "Third Party"}));
  sql(cat("INSERT INTO server_roles(id, name, family_id) VALUES(1, 'web', ", family.id(), ")"));
  depend({QM_DEP_TYPE_SERVER_ROLE, 1}, {server, library});
  depend(server, {agent, library, old, config});
  depend(library, {deep});
  // This exclusion takes effect and the one for i386 does not, which is why old is missing from
  // the rows below while library is there.
  exclude(old.id, "x86_64");
  exclude(library.id, "i386");
  exclude(deep.id, "");  // On every architecture.

  fill({"initializeStack:nobody, web"});
  EXPECT_EQ(contents(), "1|/server 2|/library 3|/config 4|/agent");
  // With --packagedep the dependencies and server itself come first as 1 to 3, then the
  // blueprint's own rows 4 and 5, then the application. The last fill shows that a blueprint
  // without the option brings no dependencies.
  fill({cat("blueprintPackageID:", server.id)}, {"--packagedep"});
  EXPECT_EQ(contents(), "1|/library 2|/config 3|/server 4|/kernel 5|/server 6|/agent");
  fill({cat("blueprintPackageID:", server.id)});
  EXPECT_EQ(contents(), "1|/kernel 2|/server");
}

// Though its instruction stands first, the application is added after /kernel. Its parent iis goes
// before it, and so does "LOST", which matches lost regardless of case.
TEST_F(JobFill, ApplicationsComeLastWithTheirPackagesAndAreListedForDiscovery) {
  file("/sysprep/i386/cmpnents/r2/setup", "");
  file("/dev/null", "");
  // The two packages hold the src_ forms of the applications' pathnames. Nothing is stored for
  // /lost.exe, so adding that application fails, but the discovery list still names it.
  packageWith("/src_iis.inf");
  packageWith("/src_spool.exe");
  const int iis = application({.name = "iis", .pathname = "/iis.inf", .app_type = "Optional Component"});
  const int lost = application({.name = "lost", .pathname = "/lost.exe", .app_type = "Third Party"});
  const int spooler = application({.name = "spooler",
                                   .pathname = "/spool.exe",
                                   .app_type = "Service",
                                   .requires_ = "LOST",
                                   .svcSectionName = "Spool",
                                   .parent = iis});
  const Words stack = {cat("addApplicationID:", spooler), "addPathname:/kernel"};

  EXPECT_THAT(fill(stack, {"--discover", folder / "discover"}).errors,
              HasSubstr(cat("  Add of Application ID = ", lost, " FAILED\n")));
  EXPECT_EQ(readFile(folder / "discover"), "oc:iis\napp:/lost.exe\nsvc:Spool:/spool.exe\n");
  EXPECT_EQ(contents(), "1|/kernel 2|/src_iis.inf 3|/src_spool.exe 4|/dev/null");

  // Both spellings count as Windows, where the sysprep folder and its file take the place of
  // /dev/null at the end.
  for (const char* platform : {"windows", "WINxp_pro_sp3"}) {
    sql(cat("UPDATE families SET os = '", platform, "'"));
    // The root is a directory and cannot be opened as a file to write, and that failure must not
    // keep the job from being filled.
    EXPECT_THAT(fill(stack, {"--discover=/"}).errors, HasSubstr("  Attempt to write to file: / FAILED\n"));
    EXPECT_EQ(
        contents(),
        "1|/kernel 2|/src_iis.inf 3|/src_spool.exe 4|/sysprep/i386/cmpnents/r2 5|/sysprep/i386/cmpnents/r2/setup");
  }
  EXPECT_THAT(fill({"addApplicationID:999"}).errors, HasSubstr("Failed to get set of Applications ()\n"));
}

// Of the stored files, /dev.old and /dev0 must stay out: they merely begin like /dev and do not
// lie below it.
TEST_F(JobFill, SeedsComeFirstAndCommonFilesLast) {
  for (const char* path : {"/sbin/MAKEDEV", "/dev/pts/0", "/dev.old", "/dev0", "/etc/makedev.d/std", "/stacked"}) {
    file(path, "");
  }
  const std::string rest = " 2|/stacked 3|/dev/pts 4|/dev/pts/0 5|/etc/makedev.d/std 6|/sbin/MAKEDEV";
  // The file starts with an empty line and ends without a line break, and its one seed must be
  // read all the same.
  writeFile(folder / "seeds", cat("\n/seed 0 ", file("/seed", "")));
  const Words options = {"--envseed", folder / "seeds"};

  fill({"addPathname:/stacked"}, options);
  EXPECT_THAT(contents(), StartsWith("1|/kernel 2|/seed 3|/stacked "));
  // For the lightweight recipe the base file comes before the seed. For the standard one it is
  // absent, so the seed moves to 1 and the common files follow the stack from 3 on.
  setRecipeType(QM_RECIPE_TYPE_STANDARD);
  EXPECT_EQ(fill({"addPathname:/stacked"}, options).errors,
            "Exception: Verbose = WARNING\n"
            "No files found for pattern '/etc/rc.d/init.d/functions', rc = 0 (reason: )\n");
  EXPECT_EQ(contents(), "1|/seed" + rest);
}

// The percent sign and the blank must be encoded in the script's list, as %25 and %20, and a file
// added twice is listed once.
TEST_F(JobFill, TheScriptListsEachFileAfterItsDirectoriesAndTheLaterOfTwinsLast) {
  // The names tell the order in the job, not that of storing: the file called newer is stored
  // first but added last, so a list in order of storing would put the twins the wrong way round.
  const int newer = file("/a%/x y", "");
  const int older = file("/a%/x y", "");
  // Would be matched by /a% if the percent sign acted as a wildcard in a query.
  file("/ab/decoy", "");
  const Words stack = {cat("addFileID:", older), cat("addFileID:", newer), cat("addFileID:", newer)};
  const std::string list =
      cat(directory("/a%"), "|file:///a%25\n", older, "|file:///a%25/x%20y\n", newer, "|file:///a%25/x%20y\n");

  EXPECT_EQ(fill(stack, {"-o"}).output,
            cat("mkdir -p ${root}\ncat << EOF | ", shellWord(paths::installed("libexec/storegetfile")), " -e --db ",
                shellWord(databasePath), " --prefix ${root} -f - \n", list,
                "EOF\nexit_code=$?\nif [ $exit_code -ne 0 -a $exit_code -ne 2 ] ; then\n"
                "    echo \"Error: storegetfile quit with code $exit_code\" 1>&2\n    exit 1\nfi\n"));
  // The directory gets its number after the files, so a script that went by number alone would
  // write them before it.
  EXPECT_THAT(contents(), EndsWith(" 4|/a%"));
  EXPECT_EQ(fill(stack, {"-o", "--getfile="}).output, list);
  EXPECT_EQ(fill(stack).output, "");
}

TEST_F(JobFill, AGivenFileGetsTheDirectoriesThatTheRecipesFamilyLacksFromItsOwnOrMadeButNeverThroughALink) {
  FamilyBuilder other(repo, "Other");
  const int given = other.package("given");
  // If a shell read this path unquoted, touch would leave the file pwned in the folder from which
  // the script runs. The end of the test looks for that file.
  const std::string hostile = "/opt/it's $(touch pwned) `touch pwned`";
  const fs::path outside = folder / "outside";
  fs::create_directory(outside);
  // Points out of the image, so a directory made through this link would land in outside, which
  // has to be empty at the end.
  link("/linked", outside);
  FamilyBuilder windows(repo, "Windows", "1.0", "x86_64", "windows");
  const int system = windows.package("system");
  // Files of the other family, some of whose directories are taken out below, one of the recipe's own family, and
  // one whose path a Windows family splits at a backslash too, which in the others is a name's own.
  const std::vector<int> files = {
      other.file(given, "/opt/given", "taken"),        other.file(given, "/opt/made/deep/given", "made"),
      other.file(given, hostile + "/given", "quoted"), other.file(given, "/linked/made/given", "not below a link"),
      other.file(given, "/q/a\\b/given", "whole"),     file("/own/made/given", "own"),
      windows.file(system, "/w/a\\given", "split")};
  // Takes out only the directories' rows, so the files remain with parents that are stored
  // nowhere. SQL wants a quote within a string doubled, which the hostile path needs.
  sql(cat("DELETE FROM dentries WHERE pathname IN ('/opt/made', '/opt/made/deep', '",
          text::replaceAll(hostile, "'", "''"), "', '/linked/made', '/own/made', '/q/a\\b')"));
  // The increment comes first, so the files are given the numbers 101 to 107.
  for (int sequence = 100; const int id : files)
    orThrow(giveFileToJobContents(repo, 42, id, ++sequence, errmsg), errmsg);
  takeOwnership();

  const Captured script = run({"-j42", "-o"});
  EXPECT_THAT(script.errors,
              HasSubstr("Directory /opt/made/deep is in neither the recipe's family nor that of "
                        "/opt/made/deep/given, so the build makes it, with mode 0755, owned by root.\n"));
  EXPECT_THAT(script.errors, Not(HasSubstr("Failed to find /opt/made")));
  EXPECT_THAT(script.errors, HasSubstr("Directory /linked/made is not made, since a family stores /linked as a link"));
  // Only the other family stores /opt, so this row shows that a directory is taken from the file's
  // own family before one is made up.
  EXPECT_THAT(contents(), HasSubstr("|/opt "));
  const fs::path image = folder / "image";
  // Under this umask a plain mkdir would give 0700, so the 0755 checked below holds only if the
  // script sets the mode itself.
  const Captured written = writeImage(script.output, "image", {"sh", "-c", "umask 077 && . /dev/stdin"});
  EXPECT_EQ(written.status, 0);
  // This file has no directory to go in, since none is made below the link. It is reported, while
  // the script still succeeds and writes the others.
  EXPECT_THAT(written.errors, HasSubstr("Unable to process image/linked/made/given dentry "));
  using Written = std::pair<std::string, std::string>;
  for (const auto& [path, contents] : {Written{"/opt/given", "taken"},
                                       {"/opt/made/deep/given", "made"},
                                       {hostile + "/given", "quoted"},
                                       {"/q/a\\b/given", "whole"},
                                       {"/own/made/given", "own"},
                                       {"/w/a\\given", "split"}}) {
    EXPECT_EQ(readFile(image / fs::path(path).relative_path()), contents) << path;
  }
  // For the Windows file /w/a\given the backslash makes /w/a a directory to be made, although the
  // file itself is written in /w under its whole name a\given.
  for (const std::string& made : {std::string("/opt/made"), std::string("/opt/made/deep"), hostile,
                                  std::string("/own/made"), std::string("/q/a\\b"), std::string("/w/a")}) {
    EXPECT_EQ(fs::status(image / fs::path(made).relative_path()).permissions(), fs::perms(0755)) << made;
  }
  // In the other families a backslash is part of the name, so /q/a\b/given needs the single
  // directory a\b and no directory a.
  EXPECT_FALSE(fs::exists(image / "q/a"));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(folder / "pwned"));
}

TEST_F(JobFill, AFailedOrMissingLoaderFailsTheInstructionButItsWholeLinesAreKept) {
  const std::string instruction = "blueprintPathname:/kernel";
  // The loop leaves the script's last argument in $last. It prints that as a whole line, then a
  // piece without a line break, which must not reach the output, and ends with status 3.
  replaceLoader("for last; do :; done; echo \"$last\"; printf 'cut short'; exit 3");
  Captured result = fill({instruction}, {"-o", "--getfile="});
  EXPECT_THAT(result.errors, HasSubstr(cat("' failed with status 3.\n", kWarning, instruction)));
  // The loader was given the seeds in a file of the temporary folder that jobfill's TMPDIR names, as ours does.
  const std::string seeds = fs::temp_directory_path() / "jobfill_seedfiles_42_tmp.";
  // An ASSERT, since substr on the next line throws if the output is shorter than the expected
  // start.
  ASSERT_THAT(result.output, StartsWith(seeds));
  EXPECT_THAT(result.output.substr(seeds.size()), testing::MatchesRegex("[0-9]+\n"));
  // The seed file is jobfill's own to remove, even when the loader has failed.
  EXPECT_FALSE(fs::exists(text::trim(result.output)));

  fs::remove(paths::installed("libexec/contentload"));
  result = fill({instruction});
  EXPECT_THAT(result.errors, HasSubstr(cat("(reason: No such file or directory).\n", kWarning, instruction)));
}

// Each refusal comes with status 78 and has its message at the end of the errors. A prefix is
// judged by more than being present: one that climbs through .. is turned down.
TEST_F(JobFill, RefusesBadCommandLines) {
  const std::pair<Words, std::string> cases[] = {
      {{}, "Required option not specified: jobID\n"},
      {{"-j4,2"}, "Syntax error: Not a valid integer: 4,2\n"},
      {{"-j0"}, "Invalid JobID (0)\n"},
      {{"-j7"}, "No data returned for job 7.\n"},
      {{"--prefix=/"}, "--prefix must be present.\n"},
      {{"--prefix=/tmp/../etc"}, "--prefix must be present and non-empty and not 'dangerous'.\n"},
      {{"--envseed=/absent"}, "--envseed must exist and be readable.\n"},
  };
  for (const auto& [options, message] : cases) {
    const Captured result = run(options);
    EXPECT_EQ(result.status, 78) << message;
    EXPECT_THAT(result.errors, EndsWith(message));
  }

  // As when the folder of a build is removed under it.
  const fs::path gone = folder / "gone";
  fs::create_directory(gone);
  // The shell enters the folder, removes it and becomes jobfill through exec, so the program
  // starts in a directory that no longer exists. Here "sh" fills $0, which makes the folder $1 and
  // the program $2.
  const Captured homeless = capture({.arguments = {"/bin/sh", "-c", R"(cd "$1" && rmdir "$1" && exec "$2" -j7)", "sh",
                                                   gone.string(), programPath("jobfill")}});
  EXPECT_EQ(homeless.status, 78);
  EXPECT_EQ(homeless.errors, "jobfill: System exception: cannot get current directory\n");
}

// Even with -o the output must be empty on failure, so that a shell reading it cannot run half a
// script.
TEST_F(JobFill, PrintsNoScriptForAJobThatCannotBeReadOrStored) {
  const auto expectFailure = [&](int status, const std::string& message) {
    const Captured result = run({"-j42", "-o", "--postop=addPathname:/kernel"});
    EXPECT_EQ(result.status, status) << message;
    EXPECT_THAT(result.errors, HasSubstr(message));
    EXPECT_EQ(result.output, "");
  };
  // A row that takes its whole burst with it, as a full disk does.
  sql("CREATE TRIGGER refusing BEFORE INSERT ON job_contents BEGIN SELECT RAISE(ROLLBACK, 'refused'); END");
  expectFailure(78, "Failed to store the contents of job 42 (reason: ");
  sql("DROP TRIGGER refusing");
  // Each damage is met earlier in a run than those before it.
  sql("ALTER TABLE job_contents RENAME COLUMN id TO renamed");
  expectFailure(78, "Failed to get files for job 42 (reason: ");
  sql("UPDATE families SET os = 'unheard of'");
  expectFailure(70, "Exception: Failed to get platform data for recipe 'web' (reason: ");
  // The last two runs each stored their row for /kernel before failing, and those rows stay. A
  // plain count is used because contents() sorts by the column id, which has just been renamed.
  EXPECT_EQ(sql("SELECT count(*) FROM job_contents"), "2");
  const std::pair<const char*, const char*> damages[] = {
      {"DROP TABLE recipe_attributes", "Failed to get stack instructions for recipe 9 (reason: "},
      {"DROP TABLE job_contents", "Failed to get starting sequence number for job 42, rc = -1\n"},
      {"UPDATE jobs SET user_name = 'no one'", "Cannot get info for user 'no one'\n"},
      {"UPDATE recipes SET base_obj_id = 999", "No file exists with ID 999.\n"},
      {"DELETE FROM recipes", "No data returned for recipe 9.\n"},
  };
  // No damage is repaired in between, so the order of the list matters: an entry met later in a
  // run than the one before it would be hidden by that one's message.
  for (const auto& [damage, message] : damages) {
    sql(damage);
    expectFailure(78, message);
  }
}

// The stack stays empty, so the postop's single file is the only one that needs a number after the
// one held.
TEST_F(JobFill, NumbersAfterWhatTheJobHoldsAndStopsRatherThanPastTheLastNumber) {
  const int one = file("/one", "");
  const auto fillAfter = [&](int held) {
    sql(cat("DELETE FROM job_contents; INSERT INTO job_contents(jobid, dentryid, sequence, given) VALUES(42, ", one,
            ", ", held, ", 1)"));
    return run({"-j42", "--postop=addPathname:/one"});
  };
  // A number above what the service gives now, as an older release may have given it, still leaves room.
  const Captured room = fillAfter(kHighestStartingSequence + 1);
  EXPECT_EQ(room.status, 0) << room.errors;
  EXPECT_EQ(contents(), "1000000001|/one 1000000002|/one");

  // The number after 2147483647 does not fit an int, so the run must stop and leave the held row
  // as it was.
  const Captured full = fillAfter(std::numeric_limits<int>::max());
  EXPECT_EQ(full.status, 78);
  EXPECT_THAT(full.errors, HasSubstr("Job 42 holds the sequence number 2147483647, after which none is left"));
  EXPECT_EQ(contents(), "2147483647|/one");
}

/// Runs the programs of the image that it fills, under chroot.
class FilledImage : public JobFill {
 protected:
  static constexpr char kUnderChroot[] = "Running a program under chroot";
};

TEST_F(FilledImage, ABlueprintedProgramRunsInAnImageThatHoldsNoOther) {
  if (!requireUserNamespace(kUnderChroot)) return;
  // Stored alongside ls but not needed by it, cat would show in the listing of /bin if the
  // blueprint brought more than the program and its libraries.
  for (const char* program : {"/bin/ls", "/bin/cat"}) storeFromHost(program);
  for (const std::string& library : librariesOf("/bin/ls")) storeFromHost(library);
  takeOwnership();

  const Captured script = fill({"blueprintPathname:/bin/ls"}, {"--output"});
  const Captured written = writeImage(script.output, "image");
  EXPECT_EQ(written.errors, "");
  const Captured listing = runInImage(folder / "image", {"/bin/ls", "/bin"});
  EXPECT_EQ(listing.output, "ls\n") << listing.errors;
}

TEST_F(FilledImage, ARepositoryAtAPathThatTheShellWouldReadGivesTheSameImage) {
  if (!requireUserNamespace(kUnderChroot)) return;
  for (const char* program : {"/bin/ls", "/bin/cat"}) storeFromHost(program);
  for (const std::string& library : librariesOf("/bin/ls")) storeFromHost(library);
  takeOwnership();
  // Set directly rather than through fill, which would also run jobfill. It has to come before the
  // copy, so that both repositories hold the same stack and an empty job.
  attribute("recipe", 9, "qm.recipestack", "blueprintPathname:/bin/ls");
  const fs::path odd = folder / "a b$c'd/Repository.db";
  fs::create_directory(odd.parent_path());
  // The quote in the path is doubled for SQL here, whereas the script has to quote it for the
  // shell.
  sql(cat("VACUUM INTO '", text::replaceAll(odd.string(), "'", "''"), "'"));

  const auto fillInto = [&](const fs::path& database, const std::string& image) {
    // Calls the program itself, since run() passes the usual database.
    const Captured script = runProgram(
        {"jobfill", "--db=" + database.string(), "--libdirs", stagedPath("etc/libdirs.conf"), "-j42", "--output"});
    const Captured written = writeImage(script.output, image);
    EXPECT_EQ(written.errors, "") << database;
    return script.output;
  };
  const std::string usual = fillInto(databasePath, "usual");
  EXPECT_THAT(usual, HasSubstr(cat(" -e --db ", shellWord(databasePath), " --prefix ${root} -f - \n")));
  // Within single quotes a shell cannot escape a quote, so the word is closed, the quote given in
  // double quotes, and the word opened again. Apart from that path the two scripts must be equal.
  EXPECT_EQ(fillInto(odd, "odd"), text::replaceAll(usual, shellWord(databasePath),
                                                   cat("'", folder.path().string(), "/a b$c'\"'\"'d/Repository.db'")));
  // Links are compared as links, since following them could lead to files outside the two images.
  EXPECT_EQ(capture({.arguments = {"diff", "-r", "--no-dereference", folder / "usual", folder / "odd"}}).status, 0);
  EXPECT_EQ(runInImage(folder / "odd", {"/bin/ls", "/bin"}).output, "ls\n");
}

}  // namespace
