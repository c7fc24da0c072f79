#include "common/paths.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "support/programs.h"

namespace fs = std::filesystem;

namespace {

/// What `realpath -m` prints for the spelling, without the line end that it adds.
std::string realpathOf(const std::string& spelling) {
  const Captured resolved = capture({.arguments = {"realpath", "-m", "--", spelling}});
  EXPECT_EQ(resolved.status, 0) << resolved.errors;
  return resolved.output.substr(0, resolved.output.size() - 1);
}

/// What the scripts resolve the spelling to, or how they refuse it: they ask the stage's judge of the way.
Captured scriptsResolve(const std::string& function, const std::string& spelling,
                        const fs::path& stage = stagedPath("")) {
  std::vector<std::string> words{"bash", "-c", R"(. "$0"; "$@")", sourcePath("scripts/lib/paths.sh"), function, stage};
  if (function == "resolve_path") words.emplace_back("QMROOT");
  words.push_back(spelling);
  return capture({.arguments = words});
}

}  // namespace

TEST(Paths, APrivateRootMovesEveryPathAndTheQueue) {
  const ScopedVariable none("QMROOT", "");
  EXPECT_EQ(paths::repository(), "/opt/Dizedared/var/Repository.db");
  const key_t fixedKey = paths::jobQueueKey();
  EXPECT_EQ(fixedKey, static_cast<key_t>(0xED73D43B));

  const ScopedVariable root("QMROOT", "/tmp/one/");
  EXPECT_EQ(paths::configuration(), "/tmp/one/opt/Dizedared/etc/conf");
  EXPECT_EQ(paths::boot("pxelinux.cfg"), "/tmp/one/QMboot/pxelinux.cfg");
  EXPECT_NE(paths::jobQueueKey(), fixedKey);
  // An installation that runs keeps the queue that it has.
  const ScopedVariable used("QMROOT", "/srv/qm");
  EXPECT_EQ(paths::jobQueueKey(), static_cast<key_t>(1059566484));
  // The scripts ask the stage's judge of the way for it, as ipcs shows it, the real installation's too, by any spelling
  // of the root, as the programs resolve QMROOT; an empty one names no folder, and is refused rather than taken for the
  // real installation.
  for (const auto& [root, key] :
       {std::pair{"/srv/qm", "0x3f27b394"}, std::pair{"/srv/qm/", "0x3f27b394"},
        std::pair{"/srv//x/../qm", "0x3f27b394"}, std::pair{"/", "0xed73d43b"}, std::pair{"", ""}}) {
    const Captured scripts = capture({.arguments = {"bash", "-c", R"(. "$0"; job_queue_key "$@")",
                                                    sourcePath("scripts/lib/job_queue.sh"), stagedPath(""), root}});
    EXPECT_EQ(scripts.output, *key ? std::string(key) + '\n' : "") << root << ": " << scripts.errors;
    EXPECT_EQ(scripts.status, *key ? 0 : 1) << root;
  }
}

TEST(Paths, EverySpellingOfARootNamesOneInstallation) {
  const TemporaryDirectory scratch("paths");
  const fs::path base = fs::canonical(scratch.path());
  fs::create_directories(base / "real/sub");
  fs::create_directory_symlink("real", base / "link");
  const WorkingFolder cwd(base);

  const std::string real = (base / "real").string();
  const ScopedVariable canonical("QMROOT", real);
  const fs::path configuration = paths::configuration();
  const key_t key = paths::jobQueueKey();
  EXPECT_EQ(configuration, real + "/opt/Dizedared/etc/conf");
  for (const std::string& spelling : {real + "/", real + "//", base.string() + "//real", base.string() + "/./real",
                                      real + "/sub/..", (base / "link").string(), (base / "link/").string(),
                                      std::string("real"), std::string("./link/"), std::string("real/sub/../")}) {
    SCOPED_TRACE(spelling);
    const ScopedVariable root("QMROOT", spelling);
    EXPECT_EQ(paths::configuration(), configuration);
    EXPECT_EQ(paths::boot("pxelinux.cfg"), real + "/QMboot/pxelinux.cfg");
    EXPECT_EQ(paths::jobQueueKey(), key);
  }

  // A relative root stays where it was first looked at when the program changes its working folder, as a daemon does.
  const ScopedVariable relative("QMROOT", "link");
  EXPECT_EQ(paths::configuration(), configuration);
  fs::current_path("/");
  EXPECT_EQ(paths::configuration(), configuration);
  EXPECT_EQ(paths::jobQueueKey(), key);
  paths::settleRoot();
  EXPECT_STREQ(std::getenv("QMROOT"), real.c_str());
}

// The programs take a root name by name as `realpath -m` does: links that are there followed, also after a folder that
// is missing, and a name that ends in a newline kept. The scripts ask the programs' judge, which gives them the same
// path, refuses them that name, since a command's output drops it, and refuses links that lead round.
TEST(Paths, ARootIsResolvedAsTheScriptsResolveIt) {
  const TemporaryDirectory scratch("paths");
  const fs::path base = fs::canonical(scratch.path());
  fs::create_directories(base / "real/sub");
  fs::create_directories(base / "sp");
  fs::create_directory(base / "named\n");
  fs::create_directory_symlink("real", base / "link");
  fs::create_directory_symlink("link", base / "second");
  fs::create_directory_symlink(base / "real/sub", base / "absolute");
  fs::create_directory_symlink("../real", base / "sp/l2");
  writeFile(base / "file", "");
  fs::create_symlink("loop2", base / "loop1");
  fs::create_symlink("loop1", base / "loop2");
  const WorkingFolder cwd(base);
  const std::string& dir = base.native();

  struct Spelling {
    std::string text;
    bool scriptsRefuse = false;
  };
  for (const auto& [spelling, scriptsRefuse] : std::initializer_list<Spelling>{
           {"sp/missing/../l2"},
           {dir + "/sp/missing/deeper/../../l2/sub"},
           {dir + "/real/./"},
           {dir + "/real/../link"},
           {"second/../second/sub"},
           {dir + "/second"},
           {dir + "/absolute/.."},
           {"./real"},
           {dir + "/real///"},
           {dir + "/real/missing/"},
           {dir + "/file/x/.."},
           {dir + "/named\n", true},
           {"named\n/", true},
           {"named\n/../real"},
       }) {
    SCOPED_TRACE(spelling);
    const std::string expected = realpathOf(spelling);
    const ScopedVariable root("QMROOT", spelling);
    EXPECT_EQ(paths::rooted("").native(), expected);
    EXPECT_EQ(paths::configuration(), expected + "/opt/Dizedared/etc/conf");

    const Captured scripts = scriptsResolve("resolve_path", spelling);
    if (scriptsRefuse) {
      EXPECT_NE(scripts.status, 0);
      EXPECT_THAT(scripts.errors, testing::HasSubstr("ends in a newline"));
    } else {
      EXPECT_EQ(scripts.status, 0) << scripts.errors;
      EXPECT_EQ(scripts.output, expected + "\n");
      // Each link that was met leads where `realpath -m` takes it.
      for (const paths::Met& met : paths::resolve(spelling).met) {
        if (!met.link) continue;
        EXPECT_EQ(met.leadsTo, realpathOf(met.path));
      }
    }
  }

  // Also where a `..` takes the looping link away again, and where the links end, but beyond what the kernel follows.
  fs::create_directory_symlink(".", base / "self");
  std::string beyondTheKernel;
  for (int link = 0; link <= 40; ++link) beyondTheKernel += "self/";
  for (const std::string& spelling :
       {dir + "/loop1", std::string("loop2/x"), std::string("loop1/.."), beyondTheKernel + "real"}) {
    SCOPED_TRACE(spelling);
    const ScopedVariable root("QMROOT", spelling);
    try {
      paths::configuration();
      ADD_FAILURE() << "resolved";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
      EXPECT_THAT(error.what(), testing::HasSubstr(spelling));
    }
    // A program that starts others would otherwise leave them the spelling, to be taken in another folder.
    EXPECT_THROW(paths::settleRoot(), std::system_error);
    const Captured scripts = scriptsResolve("resolve_path", spelling);
    EXPECT_NE(scripts.status, 0);
    EXPECT_THAT(scripts.errors, testing::HasSubstr("Too many levels of symbolic links"));
  }
  // An empty spelling is no folder for the scripts, rather than the working one.
  EXPECT_THAT(scriptsResolve("resolve_path", "").errors, testing::HasSubstr("QMROOT is empty"));
}

// The root that the scripts work below is the one that the programs prefix their paths with: nothing for the real
// installation, however it is spelt, where a script that took "/" for a private root would make no accounts.
TEST(Paths, TheScriptsRootIsTheProgramsRoot) {
  const TemporaryDirectory scratch("paths");
  const fs::path base = fs::canonical(scratch.path());
  fs::create_directory(base / "real");
  fs::create_directory_symlink("real", base / "link");
  fs::create_directory_symlink("/", base / "top");
  const WorkingFolder cwd(base);
  std::string aboveTheTop = base.native();
  for (const char* name = base.c_str(); *name != '\0'; ++name) aboveTheTop += *name == '/' ? "/.." : "";
  for (const std::string& spelling : {std::string(""), std::string("/"), std::string("//./"), std::string("top"),
                                      aboveTheTop, std::string("link/"), (base / "link/../real").native()}) {
    SCOPED_TRACE(spelling);
    const ScopedVariable root("QMROOT", spelling);
    const Captured scripts = scriptsResolve("resolve_root", spelling);
    EXPECT_EQ(scripts.status, 0) << scripts.errors;
    const std::string programs = paths::rooted("").native();
    EXPECT_EQ(scripts.output, programs.empty() ? "" : programs + "\n");
  }
}

// A judge that is killed has no word of its own left: the script that asked it says how it ended, rather than fail
// without a word.
TEST(Paths, TheScriptsSayHowAJudgeThatWasKilledEnded) {
  const TemporaryDirectory stage("stage");
  const fs::path judge = stage.path() / "sbin/judgeway";
  fs::create_directory(judge.parent_path());
  writeFile(judge, "#!/bin/sh\nkill -KILL $$\n");
  fs::permissions(judge, fs::perms::owner_all);
  const Captured scripts = scriptsResolve("resolve_root", "/srv/qm", stage.path());
  EXPECT_EQ(scripts.status, 128 + SIGKILL);
  EXPECT_THAT(scripts.errors,
              testing::HasSubstr(text::cat("the judge of the way, ", judge.native(), ", was killed by SIGKILL")));
}

// Under the sanitizers, scripts/test gives every process the folder for its reports, below TMPDIR, in the sanitizers'
// own options: a process that cannot read them does not start.
TEST(Paths, TheSanitizersReportsGoBelowATemporaryFolderWithABlank) {
  std::string temporary = (fs::temp_directory_path() / "with a blank.XXXXXX").native();
  ASSERT_NE(::mkdtemp(temporary.data()), nullptr);
  const Captured run =
      capture({.arguments = {"bash", "-c", R"(. "$0"; collect_sanitizer_reports; trap - EXIT
                                             "$1" --gtest_list_tests >&2 && reports=${LSAN_OPTIONS#log_path=\'} &&
                                             echo "${reports%%/report\'*}")",
                             sourcePath("scripts/lib/sanitizer_reports.sh"), fs::read_symlink("/proc/self/exe")},
               .environment = {{"TMPDIR", temporary}}});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(fs::path(run.output).parent_path(), temporary);
  fs::remove_all(temporary);
}
