/*
 * Checks a path scanner in memory and three command-line tools by running them as programs. The
 * scanner gets handmade contents in pieces of several sizes and must find the same paths each
 * time. The tool tests store files or write a configuration, run the program and compare its
 * output, error text or status, so a reworded message fails here.
 */
#include <gmock/gmock.h>

#include "common/text.h"
#include "drivers/object_builder.h"
#include "jobtools/storegetreqlist/candidates.h"
#include "support/programs.h"
#include "support/stored_tree.h"

namespace {

using namespace std::string_literals;
using testing::HasSubstr;
using Paths = std::set<std::string>;

// Spells ASCII text as little-endian UTF-16 by putting a zero byte after each character: "ab"
// becomes the four bytes a, 0, b, 0.
std::string wide(std::string_view narrow) {
  std::string units;
  for (const char c : narrow) units += {c, '\0'};
  return units;
}

TEST(Candidates, FollowTheRulesOfEachClassOfFileHoweverItIsCut) {
  const std::string elf = buildLibrary({});
  const std::string dll = buildDll({"a.dll"}) + std::string(2, '\0');
  // The s suffix keeps the zero bytes inside a literal. The lone '\0' between the wide strings
  // shifts the second by one byte, so both alignments are tried. ab/cd yields nothing because its
  // slash is inside a word, yet /piece counts after 255 x's, since a very long word is taken in
  // pieces. The program after env is looked for in six directories, but not if it stands on the
  // next line.
  const std::pair<std::string, Paths> cases[] = {
      {elf + "x/lib64\0/lib\0\\etc\\x.conf(/at/the/end"s, {"/lib64", "/etc/x.conf"}},
      {dll + wide("C:\\even.dll ") + '\0' + wide("\\odd.dll  "), {"/even.dll", "/odd.dll"}},
      {"\xff\xfe" + wide("see \\windows\\a.ini\n"), {"/windows/a.ini"}},
      {"#!/bin/sh -e\n. /etc/init.d/functions\nA=\"/ab\" /a ab/cd\n",
       {"/bin/sh", "/etc/init.d/functions", "/etc/rc.d/init.d/functions", "/ab"}},
      {"#!/usr/bin/env\nawk\n", {"/usr/bin/env"}},
      {"#!/bin/env awk\n",
       {"/bin/env", "/bin/awk", "/usr/bin/awk", "/usr/X11R6/bin/awk", "/sbin/awk", "/usr/sbin/awk",
        "/usr/local/bin/awk"}},
      {std::string(255, 'x') + "/piece of a long word", {"/piece"}},
  };
  for (const auto& [contents, expected] : cases) {
    // A path can straddle two pieces, so the scanner must carry its state across calls; steps of 1
    // cut at every possible place.
    for (const std::size_t step : {contents.size(), 7UL, 1UL}) {
      CandidateScanner scanner;
      for (std::size_t at = 0; at < contents.size(); at += step) scanner.add(contents.substr(at, step));
      EXPECT_EQ(std::move(scanner).finish(), expected) << "in steps of " << step;
    }
  }
}

using SmallTools = StoredTreeTest;

TEST_F(SmallTools, RequirementsAreResolvedInPathOrderAndSurviveBarsAndLongNames) {
  const int shell = file("/bin/sh", "");
  const int barred = file("/a|1", "");
  const int script = file("/script", "#!/bin/sh\ncat /a|1 /absent\n");
  // The first path is 601 characters long and must not spoil the reading of the next line, which
  // names the script to scan.
  writeFile(folder / "list", text::cat('/', std::string(600, 'x'), " 0 9999\n/script 0 ", script, '\n'));
  // /a|1 comes first by path although it was stored after /bin/sh. Its bar is written as %7C
  // because a bare one separates dentry and path. /absent is not stored and prints nothing.
  EXPECT_EQ(runProgram({"storegetreqlist", "-r", databasePath, "-b", "1", "-p", folder / "list"}).output,
            text::cat(barred, "|file:///a%7C1\n", shell, "|/bin/sh\n"));
  writeFile(folder / "text", "this names /bin/sh only");
  EXPECT_EQ(
      runProgram({"storegetreqlist", "-r", databasePath, "-b", std::to_string(script), "-f", folder / "text"}).output,
      text::cat(shell, "|/bin/sh\n"));
  EXPECT_THAT(runProgram({"storegetreqlist", "-i", "5"}).errors, HasSubstr("usage:\t-i <object fileid>"));
  EXPECT_EQ(runProgram({"storegetreqlist", "-i5", "-b0"}).errors, "Cannot convert '0' to integer value >0.\n");
  EXPECT_EQ(runProgram({"storegetreqlist", "-r", databasePath, "-b1", "-p", folder.path()}).status, 1);
}

TEST_F(SmallTools, FindVersionPrintsOneDentryLine) {
  const int dentry = file("/a b", "");
  const auto find = [&](const std::string& path, const std::string& base) {
    return runProgram({"storefindversion", "--repo", databasePath, "--path", path, "-b", base});
  };
  // The base is read up to its first non-digit, so the trailing letters do no harm; without any
  // leading digit it is refused, as below.
  EXPECT_EQ(find("file:///a%20b", text::cat(dentry, "abc")).output, text::cat(dentry, "|file:///a%20b\n"));
  EXPECT_EQ(find("/a%", text::cat(dentry)).output, "0|<no-data-found>\n");
  EXPECT_EQ(find("/a", "abc").errors, "a --base-dentry  of \"abc\") is not a number.\n");
  EXPECT_EQ(find("/a", "0").status, 1);
}

TEST(Qmconf, TakesTheModeOptionsValueAsTheFirstKey) {
  const TemporaryDirectory folder;
  writeFile(folder / "conf", "one 1\ntwo 2\n");
  const ScopedVariable file("QMCONFEARLY", folder / "conf");
  // "two" is both the value of --early and the first key to look up. An absent key is reported,
  // but the remaining keys are still printed and the status stays 0.
  const Captured result = runProgram({"qmconf", "--early", "two", "absent", "one"});
  EXPECT_EQ(result.output, "2\n1\n");
  EXPECT_EQ(result.errors, "Can't find 'absent'.\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(runProgram({"qmconf", "-e", "one"}).errors, "Can't find '-e'.\n");
  EXPECT_EQ(runProgram({"qmconf", "--normal", "one"}).errors, "\n");
  EXPECT_EQ(runProgram({"qmconf", "--early"}).status, 1);
}

}  // namespace
