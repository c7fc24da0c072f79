#include "winharvest/path_lists.h"

#include "winharvest/base/file_paths.h"
#include "winharvest/base/strings.h"
#include "winharvest/workspace.h"

namespace {

using PathLists = Workspace;
using CommandLine = Workspace;

}  // namespace

TEST(PathTables, OrderIsByByteSumThenNewestAndAKeyHasFourPlacesAtMost) {
  FilePaths paths;
  for (const char* key : {"c", "ab", "BA", "\xE9"}) paths.AddPath({key});
  EXPECT_EQ(paths.DumpPrimaryKey(), "c\r\nBA\r\nab\r\n\xE9\r\n");

  FilePaths placed;
  for (const char* directory : {"1", "two", "TWO", "3", "4", "5"}) placed.AddPath({"f", directory});
  EXPECT_EQ(placed.DumpAllPaths(), "f:/1:f:\nf:/two:f:\nf:/3:f:\nf:/4:f:\n");
}

TEST_F(PathLists, PathsComeOutInTheCaseOfTheReferenceLists) {
  put("rep", "/Program Files (x86)/A.dll\n\n/AfterTheEnd\n");
  put("dirs", "/WINDOWS/Inf\n");
  put("ids",
      "12|FILE:///program%20files%20%28x86%29/a.dll\n13|/windows/new\n14|/WINDOWS/NEW\nnone\n15|x\n16|/aftertheend");
  ASSERT_EQ(harvest("--repoget ids --out out --repfile rep --dirsfile dirs").status, 0);
  EXPECT_EQ(get("out"), "12|FILE:///Program%20Files%20%28x86%29/A.dll\n13|/WINDOWS/new\n16|/aftertheend\n");

  put("base",
      "C:\\Windows\\BOTH\nc:/windows/only\n/windows/inf/x.inf\n/windows/inf/sub/x.inf\n/windows/system32/alg.exe\n");
  put("target", "/windows/both\n/other\n");
  ASSERT_EQ(harvest("--genrepfile --m base --p target --out out --repfile rep --dirsfile dirs").status, 0);
  EXPECT_THAT(text::words(get("out")),
              testing::UnorderedElementsAre("/WINDOWS/both", "/WINDOWS/Inf/x.inf", "/WINDOWS/system32/alg.exe"));

  const ScopedVariable root("QMROOT", path("root"));
  put("root/opt/Dizedared/share/tessarin/w2k3r2sp2-standard-32.dirs", "/Windows\n");
  EXPECT_EQ(harvest("--repoget ids --out out --repfile rep").status, 0);
  EXPECT_THAT(get("out"), testing::HasSubstr("13|/Windows/new"));
  const Captured unlisted = harvest("--repoget ids --out out --repfile rep --arch AMD64");
  EXPECT_EQ(unlisted.status, 0);
  EXPECT_EQ(unlisted.errors,
            text::cat("Winharvest: cannot open the reference list ", std::filesystem::canonical(path("root")).string(),
                      "/opt/Dizedared/share/tessarin/w2k3r2sp2-standard-64.dirs.\n"));
  EXPECT_EQ(get("out"), "");
}

TEST_F(PathLists, ReconciliationReportsWhatWasNotComputed) {
  put("computed", "k.dll:/windows:K.dll:\nshort:line\n");
  put("actual", "C:/Windows/k.dll\n");
  EXPECT_TRUE(FReconcileFilePaths(path("computed"), path("actual"), path("p")));
  put("actual", "C:/Windows/k.dll\nc:/dllcache/a\nc:/b\n");
  EXPECT_FALSE(FReconcileFilePaths(path("computed"), path("actual"), path("p")));
  EXPECT_EQ(filesBelow(path("p")), (Files{{"MatchPaths.txt", "/windows/k.dll\n"},
                                          {"MissingPaths.txt", "/b\n"},
                                          {"MissingPathsInDllCache.txt", "/dllcache/a\n"}}));
}

TEST_F(CommandLine, AnIncompleteJobGivesTheUsageAndNothingFromTheSelfCheck) {
  for (const char* words :
       {"", "--m m", "-v stray --infdir p", "-v --infdir", "--genrepfile --m a --p p", "--repoget x"}) {
    const Captured run = harvest(words);
    EXPECT_EQ(run.status, 255) << words;
    EXPECT_THAT(run.output, testing::StartsWith("Winharvest: unable to parse options.\nUse \"--m mediadir")) << words;
  }
}
