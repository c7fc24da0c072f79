/*
 * Runs storegetfile against a repository and an empty directory that serves as its prefix, then
 * looks at what was written, printed and returned. The fixture stores one file, and the tests ask
 * for it by dentry number, singly or through a list on standard input. The last test sets traps
 * with links, parent directories and an overlong comment, and checks that nothing lands outside
 * the prefix.
 */
#include <gmock/gmock.h>

#include "common/text.h"
#include "libqmcgen/safe_string.h"
#include "support/programs.h"
#include "support/stored_tree.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using text::cat;

class StoreGetFile : public StoredTreeTest {
 protected:
  // The member initializers have already set root and stored the file when this body runs.
  StoreGetFile() { fs::create_directory(root); }

  // Puts the program name, database and prefix before the test's own options; the list becomes the
  // program's standard input.
  Captured write(std::vector<std::string> arguments, std::string_view list = {}) {
    takeOwnership();
    arguments.insert(arguments.begin(), {"storegetfile", "--db", databasePath, "--prefix", root});
    return runProgram(arguments, list);
  }

  fs::path root = folder / "root";
  int hello = file("/hello", "hello, world\n");
};

TEST_F(StoreGetFile, WritesEntriesAndRunsCommandsInOrderAndSkipsBadLines) {
  // The comment and the empty line count too, so the bad lines are 5 to 8. The mkdir comes before
  // the entry that needs the directory, and its exit 3 does not change the tool's status. For the
  // entry, the text after the URL and the carriage return are dropped.
  const Captured result = write({"-f", "-"}, cat("# comment\n\nmkdir ", shellWord(root / "etc"), "; exit 3\n", hello,
                                                 "|file:///etc/a%20b ignored\r\n-rf\n0|/x\n7|\n7| /x\n"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(root / "etc/a b"), "hello, world\n");
  EXPECT_EQ(result.output, "regularfile ascii\n\n\n");
  EXPECT_EQ(
      result.errors,
      "storegetfile: Invalid value, dentry field \"-rf\"  is bad or not terminated with | (or-bar character), line 5\n"
      "storegetfile: Unable to read dentry number from line number 5\n"
      "storegetfile: Unable to read good dentry number from line number 6\n"
      "storegetfile: Incomplete dentry|path (missing path) for line number 7\n"
      "storegetfile: Incomplete dentry|path (short path) for line number 8\n");
}

TEST_F(StoreGetFile, ReplacesAndAppendsOnlyWhenAsked) {
  const std::string input = cat("-i", hello);
  // With -n the type is still printed, but no file appears.
  EXPECT_EQ(write({input, "-ox", "-n"}).output, "regularfile ascii\n\n\n");
  EXPECT_TRUE(fs::is_empty(root));
  writeFile(root / "x", "old ");
  // The file exists, so without -e the write is refused. "old " must survive this, because the
  // append that follows builds on it.
  EXPECT_EQ(write({input, "-ox"}).status, 2);
  EXPECT_EQ(write({input, "-ox", "-eas"}).output, "");
  EXPECT_EQ(readFile(root / "x"), "old hello, world\n");
  EXPECT_EQ(write({input, "-ox", "-e"}).status, 0);
  EXPECT_EQ(readFile(root / "x"), "hello, world\n");
  EXPECT_EQ(write({input, "-ox", "-f-"}).status, 1);
}

TEST_F(StoreGetFile, NeverWritesOrRunsAnythingOutsideThePrefix) {
  const fs::path outside = folder / "outside";
  fs::create_directory(outside);
  // An absolute link target is looked up below the prefix, so the directory must exist there too
  // for a and c to be written.
  fs::create_directories(root / outside.relative_path());
  // The link to ../outside would climb out of the prefix, and circle points to itself. The last
  // line is a comment of over 5000 characters: if its tail were taken for a new line, touch would
  // run and create f.
  const std::string list = cat(link("/absolute", outside), "|/absolute\n", hello, "|/absolute/a\n",  //
                               link("/up", "../outside"), "|/up\n", hello, "|/up/b\n",               //
                               link("/last", outside / "c"), "|/last\n", hello, "|/last\n",          //
                               link("/circle", "circle"), "|/circle\n", hello, "|/circle/d\n",       //
                               hello, "|/../outside/e\n",                                            //
                               '#', std::string(5000, ' '), "touch ", outside.string(), "/f\n");
  const Captured result = write({"-ea", "-f-"}, list);
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.errors, HasSubstr(cat("Unable to process ", root.string(), "/up/b dentry ", hello, '\n')));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::exists(root / outside.relative_path() / "a"));
  EXPECT_TRUE(fs::exists(root / outside.relative_path() / "c"));
}

}  // namespace
