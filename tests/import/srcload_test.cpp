/*
 * Runs srcload as a program in its two forms, on a list of paths below an import directory and on
 * a single driver file, and checks its status, messages and stored rows. In the list form a file's
 * directory is looked up among the stored ones, so it has to be listed before what it holds. Small
 * helpers build the command lines and show the stored entries as text.
 */
#include <sys/stat.h>

#include "common/text.h"
#include "import/import_test.h"
#include "libqmrepo/catalogue/packages.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class SrcloadTest : public ImportTest {
 protected:
  // `more` replaces its default and does not add to it: a call that passes another option there
  // runs without -Olinux.
  Captured load(const Words& lines, const std::string& more = "-Olinux", const std::string& from = "") const {
    writeFile(list, text::join(lines, "\n"));
    return runProgram({"srcload", "--importdir=" + (from.empty() ? tree.native() : from), "--filelist=" + list,
                       "-NMedia", "-V5", "-Ai386", "-Pdisc", "-TLinux", more});
  }

  static Captured loadDriver(const std::string& path, const std::string& version = "1") {
    return runProgram({"srcload", "--driver=" + path, "--name=raid", "--version=" + version, "--arch=i386"});
  }

  // A line holds an entry's path, its parent's path and the lengths of its fragments. The left
  // join keeps the root, which has no parent; the condition on the family leaves out a driver's
  // entry, whose family is -1.
  std::string entries() const {
    return sql(
        "SELECT e.pathname, parent.pathname, (SELECT group_concat(FragLen) FROM inodes WHERE FileId = e.FileId) "
        "FROM dentries e LEFT JOIN dentries parent ON parent.FileId = e.DirId WHERE e.family > 0 ORDER BY e.FileId");
  }
};

// A fragment holds up to 524288 bytes: d/full fills one exactly, and d/over, a byte longer, needs
// a second of length 1. The link's target does not exist, and the 4 bytes stored for it are the
// length of 'gone'.
TEST_F(SrcloadTest, StoresTheTreeAndReusesItsRecords) {
  const Words lines{tree,
                    tree / "d",
                    put("d/full", std::string(524288, 'f')),
                    put("d/over", std::string(524289, 'o')),
                    put("empty"),
                    tree / "link",
                    tree / "pipe"};
  fs::create_symlink("gone", tree / "link");
  ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0600), 0);

  const Captured first = load(lines);
  ASSERT_EQ(std::pair(first.status, first.errors), std::pair(0, std::string()));
  EXPECT_EQ(entries(), R"(/||
/DizedaredSource|/|
/DizedaredSource/d|/DizedaredSource|
/DizedaredSource/d/full|/DizedaredSource/d|524288
/DizedaredSource/d/over|/DizedaredSource/d|524288,1
/DizedaredSource/empty|/DizedaredSource|0
/DizedaredSource/link|/DizedaredSource|4
/DizedaredSource/pipe|/DizedaredSource|0)");
  EXPECT_EQ(sql("SELECT flags FROM families"), "1");
  std::vector<QMPackage> source;
  orThrow(getSourcePackageForFamily(repo, std::stoi(sql("SELECT id FROM families")), source, errmsg), errmsg);
  ASSERT_EQ(source.size(), 1);
  EXPECT_EQ(source[0].release, "BSD_RELEASE");
  EXPECT_GT(source[0].category, 0);

  EXPECT_EQ(load(lines, "--keystead").errors, "Exception: Package dependency object already exists in repository\n");
  // There is still one family row, and its flags went from 1 to 5.
  EXPECT_EQ(sql("SELECT flags FROM families"), "5");
  EXPECT_EQ(sql("SELECT attr_name, attr_value FROM package_attributes"), "qm.packagegroup|Media");
  // Eight rows come from the first run and six more from the second, so part of the tree is stored
  // again.
  EXPECT_EQ(sql("SELECT count(*) FROM dentries WHERE family > 0"), "14");
}

// The line before the bad one is stored and the one after it is not reached. Six runs thus leave
// six rows for 'good'; had they gone on, there would be twelve.
TEST_F(SrcloadTest, StopsAtABadLineAndKeepsWhatCameBefore) {
  const std::string good = put("good");
  // A sparse file of 2147483648 bytes, one more than a signed 32-bit number can hold.
  fs::resize_file(put("huge"), std::uintmax_t{1} << 31);
  const std::pair<std::string, std::string> cases[] = {
      {tree / "missing", "Failed to stat source file '"},
      {put("d/early"), "Failed to find directory '/DizedaredSource/d' in repository."},
      {put("../eert/outside"), "is not a plain path below"},
      {folder / "eert/outside", "is not a plain path below"},
      {"/", "is not a plain path below"},
      {tree / "huge", "Failed to create repository file 'huge' (reason: a file of 2 GiB"},
  };
  for (const auto& [line, error] : cases) expectFailure(load({good, line, good}), 78, error);
  EXPECT_EQ(sql("SELECT FileName, count(*) FROM dentries WHERE directory = 0 GROUP BY 1"), "good|6");
}

// Reading meets the end of the file before the claimed size is reached, which must fail the run.
// The directory rows made before stay, but the file gets none.
TEST_F(SrcloadTest, AFileThatCannotBeReadToItsEndIsNotStored) {
  // The kernel's attribute files claim the size of a page.
  const std::string directory = "/sys/devices/system/cpu";
  expectFailure(load({directory + "/online"}, "-Olinux", directory), 78, "Failed to read source file");
  EXPECT_EQ(entries(), "/||\n/DizedaredSource|/|");
}

// The file has four bytes, yet its entry has size 0 and belongs to no family of its own, shown as
// -1. The same name and version again is a duplicate, while the same name with version 2 is a new
// package.
TEST_F(SrcloadTest, ADriverIsAPackageWithOneEmptyEntry) {
  expectFailure(loadDriver(tree / "typo"), 78, "Failed to stat source file");
  const std::string driver = put("raid.sys", "code");
  EXPECT_EQ(loadDriver(driver).status, 0);
  EXPECT_EQ(sql("SELECT name, pathname, FileSize, d.family FROM packages p JOIN dentries d ON d.package = p.id"),
            "raid|raid.sys|0|-1");
  expectFailure(loadDriver(driver), 78, "Failed to import package named 'raid' (reason: Duplicate package entry).");
  EXPECT_EQ(loadDriver(driver, "2").status, 0);
}

// bash counts this limit in units of 1024 bytes, so no file may grow beyond 40 KiB. The ignored
// SIGXFSZ stays ignored across exec, so a write beyond the limit fails with an error that the
// program can report, where the signal would have ended it.
TEST_F(SrcloadTest, AFailedCommitIsReported) {
  // So small an import writes nothing before its commit, which then meets the limit.
  const Command limited{{"bash", "-c", R"(trap '' XFSZ; ulimit -f 40; exec "$@")", "bash", programPath("srcload"),
                         "--driver=" + put("raid.sys"), "--name=raid"}};
  expectFailure(capture(limited), 78, "Failed to commit the import (reason: ");
  EXPECT_EQ(sql("SELECT count(*) FROM packages"), "0");
}

TEST_F(SrcloadTest, OptionsAndIncompleteRuns) {
  // The rows with -NX add one option at a time, and the message moves on to the next thing that is
  // absent: the O/S, then the distribution, then the list of files. One -v gives NOTICE, five give
  // TRACE.
  const std::pair<Words, std::string> cases[] = {
      {{"srcload", "--familyname="}, "Invalid option argument: familyname option is empty, ignored.\n"},
      {{"srcload", "--filelist=/"},
       " option --filelist specifies an invalid file (file - / is not a regular file, check"},
      {{"srcload", "--importdir=/no"}, "invalid directory (stat failed for directory - /no)."},
      {{"srcload", "-v"}, "Exception: Verbose = NOTICE\nFailed to retrieve family identifier for '  '"},
      {{"srcload", "-v", "-v", "-v", "-v", "-v"}, "Exception: Verbose = TRACE\n"},
      {{"srcload", "-NX", "-V1", "-Ai386"}, "(reason: Invariant failed - family O/S is empty.)."},
      {{"srcload", "-NX", "-V1", "-Ai386", "-Olinux"}, "Failed to retrieve distribution identifier for ''"},
      {{"srcload", "-NX", "-V1", "-Ai386", "-Pdisc"}, "Failed to open '' for reading."},
      {{"srcload", "-i/", "-d/x"}, "Failed to find package identifier for ''"},
  };
  for (const auto& [words, error] : cases) expectFailure(runProgram(words), 78, error);

  // Help wins over the unknown option beside it, and ends with 0.
  const Captured help = runProgram({"srcload", "--help", "--unknown"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, testing::StartsWith("usage: srcload OPTIONS"));
}

}  // namespace
