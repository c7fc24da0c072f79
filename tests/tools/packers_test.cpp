/*
 * Runs two archive writers and judges them by exit status, messages and what GNU cpio reads back.
 * cpiopack takes its names from a list file and packs files from the temporary folder; symtreepack
 * takes a family stored in the repository and writes one archive of links for each subset.
 */
#include <sys/stat.h>

#include "common/paths.h"
#include "tools/tool_test.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using text::cat;

class Packers : public ToolTest {
 protected:
  // With -e the script stops at its first failing command, and the check reports it. Of a pipeline
  // only the last command's status counts, so a listing is judged by its text.
  std::string shell(const std::string& commands) const {
    const Captured result = capture({.arguments = {"sh", "-ec", commands}, .directory = folder.path()});
    EXPECT_EQ(result.status, 0) << result.errors;
    return result.output;
  }

  /// What GNU cpio lists, with single blanks.
  std::string listing(const std::string& archive, const std::string& options = "") const {
    return shell(cat("zcat ", archive, " | TZ=UTC cpio -t ", options, " | tr -s ' '"));
  }

  Captured pack(const std::string& names, Words options = {}) const {
    writeFile(folder / "list", names);
    options.insert(options.begin(), {programPath("cpiopack"), "-clist"});
    return capture({.arguments = options, .directory = folder.path()});
  }
};

TEST_F(Packers, GnuCpioUnpacksTheSameTree) {
  shell(R"(mkdir -p in/d out; cd in; seq 100000 > d/big; : > "d/no thing"; chmod 4751 d/big; ln d/big twin
           ln -s nowhere link; mkfifo -m 640 pipe; touch -d @1000000000 d/big)");
  // Sorted, since find's order may differ between the two trees. Times and checksums are compared
  // for regular files only: unpacking into a directory changes its time.
  const std::string describe =
      "; find . -printf '%p %M %U %G %l\\n' -type f -printf '%Ts\\n' -exec cksum {} ';' | sort";

  // The names begin with "./" and are looked up below in/, but stored without it, so they unpack
  // straight into out.
  expectResult(pack(shell("cd in; find ."), {"-aa.gz", "--rootdir=in/"}), 0, "");
  EXPECT_EQ(shell("cd out; zcat ../a.gz | cpio -idm" + describe), shell("cd in" + describe));

  expectResult(pack("/dev/null", {"-aa.gz"}), 0, "");
  EXPECT_THAT(listing("a.gz", "-v"), testing::MatchesRegex("crw-rw-rw- 0 .* 1, 3 .* /dev/null\n"));
}

TEST_F(Packers, PackagedAndVanishedFilesAreLeftOut) {
  // The root is joined as plain text: "r" and "/a" give r/a, while "r" and "d" give rd. The blank
  // after "/c" in packaged keeps that line from matching, so only /b is held back. The empty name
  // and /gone are passed over without an error, and /a, named twice, is stored twice.
  shell("mkdir r; touch r/a r/b r/c rd; printf '/b\\n/c \\n' > packaged");
  expectResult(pack("/a\n/b\n\n/gone\n/c\n/a\nd", {"-aa.gz", "-rr", "-ppackaged"}), 0, "");
  EXPECT_EQ(listing("a.gz"), "/a\n/c\n/a\nd\n");
}

TEST_F(Packers, FailuresSayWhyAndGiveStatusOneAfterTheRestIsPacked) {
  // The huge file is sparse and takes no room on disk, yet its 5,368,709,120 bytes exceed what 32
  // bits can hold. A link to itself makes any path through it fail.
  shell("touch a; truncate -s 5G huge; ln -s loop loop");
  expectResult(pack("huge\nloop/x\na\n", {"-aa.gz"}), 1, "",
               "cpiopack: error writing archive entry header (File is too large for this format).\n"
               "cpiopack: failed to open file 'loop/x' for archive entry (Too many levels of symbolic links).\n");
  EXPECT_EQ(listing("a.gz"), "a\n");

  expectResult(
      pack("a", {"-ano/a.gz"}), 1, "",
      "cpiopack: failed to open file for archive 'no/a.gz' (cannot open no/a.gz: No such file or directory).\n");
  // /dev/full opens normally and refuses every write, so for so small an archive the error comes
  // up only at the close, whose result must be checked too.
  expectResult(pack("a", {"-a/dev/full"}), 1, "",
               "cpiopack: failed to close file for archive '/dev/full' (Write error: No space left on device).\n");
}

TEST_F(Packers, HelpNeedsNoRequiredOption) {
  const Captured help = runProgram({"cpiopack", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output, testing::StartsWith("Usage: cpiopack [OPTIONS]\n\nWhere"));
}

TEST_F(Packers, FilesBecomeLinksIntoTheRoot) {
  const int program = file("/usr/bin/ls", "code");
  directory("/var");
  // The date is in milliseconds: 1000000000000 is 1000000000 seconds, 9 September 2001. Mode 448
  // is 0700 and is listed as drwx------, whereas the 0 of /usr is replaced by a default.
  sql(R"(UPDATE dentries SET Uid = 7, Gid = 8, CreateDate = 1000000000000;
         UPDATE dentries SET Mode = 0 WHERE pathname = '/usr';
         UPDATE dentries SET Mode = 448 WHERE pathname = '/var')");
  fs::create_directories(paths::boot(""));

  expectResult(run({"symtreepack", "-b", std::to_string(program), "-Nignored", "-r", "/mnt/"}), 0, "");
  EXPECT_EQ(shell("ls QMboot | wc -l"), "17\n");
  // The link's size is the length of its target: "/mnt/" before "/usr/bin/ls" makes 16 characters,
  // both slashes kept.
  EXPECT_THAT(listing(cat("QMboot/linkt-", familyID, "-all.tgz"), "-vn"),
              testing::EndsWith("drwxr-xrw- 0 7 8 0 Sep 9 2001 ./usr\n"
                                "drwxr-xr-x 0 7 8 0 Sep 9 2001 ./usr/bin\n"
                                "lrwxrwxrw- 0 7 8 16 Sep 9 2001 ./usr/bin/ls -> /mnt//usr/bin/ls\n"
                                "drwx------ 0 7 8 0 Sep 9 2001 ./var\n"));
  EXPECT_THAT(listing(cat("QMboot/linkt-", familyID, "-var.tgz")), testing::Not(HasSubstr("ls")));
}

TEST_F(Packers, OneFailedSubsetDoesNotStopTheOthers) {
  const std::string prefix = folder / "x";
  const std::string blocked = cat(prefix, '-', familyID, "-runtime.tgz");
  // A directory in the archive's place makes the open fail even for root, whom permissions would
  // not stop.
  fs::create_directory(blocked);
  expectResult(run({"symtreepack", "-NTestix", "-V1.0", "-Ax86_64", "-o", prefix}), 1, "",
               cat("Failed to open file for archive 'runtime' in ", blocked, " \n"));
  EXPECT_EQ(listing(cat(prefix, '-', familyID, "-perl.tgz")), "");

  expectResult(run({"symtreepack", "-Na", "-Vb", "-Ac"}), 1, "", "Family a,b,c not found.\n");
  expectResult(run({"symtreepack", "-b999"}), 1, "", "Can't get QMFileInfo for 999\n");
  // An id of -1 does not select a family as the id above did, and -N alone is not enough.
  EXPECT_THAT(run({"symtreepack", "-b-1", "-Na"}).errors, testing::StartsWith("usage: "));
}

}  // namespace
