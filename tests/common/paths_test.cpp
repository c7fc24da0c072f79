#include "common/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/files.h"
#include "support/programs.h"

namespace fs = std::filesystem;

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
}

TEST(Paths, EverySpellingOfARootNamesOneInstallation) {
  const TemporaryDirectory scratch("paths");
  const fs::path base = fs::canonical(scratch.path());
  fs::create_directories(base / "real/sub");
  fs::create_directory_symlink("real", base / "link");
  struct Cwd {
    fs::path before = fs::current_path();
    ~Cwd() { fs::current_path(before); }
  } cwd;
  fs::current_path(base);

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
