#include <gmock/gmock.h>

#include "common/files.h"
#include "libqmrepo/sqlite/repo.h"
#include "support/programs.h"

namespace {

TEST(Sandbox, TwoRunAtOnceAndEachKeepsWhatItHolds) {
  const TemporaryDirectory folder;
  constexpr const char* kScript = R"(
    var=opt/Dizedared/var
    sqlite3 "$QMROOT/$var/Repository.db" 'DELETE FROM package_categories'
    "$0" "$QMROOT" true || echo busy
    "$0" "$1" sh -c 'id -un; sqlite3 "$QMROOT/$0/Repository.db" "SELECT count(*) FROM package_categories"' $var
    exit 7)";
  const auto result = capture(
      projectScript({"sandbox", folder / "one", "sh", "-c", kScript, sourcePath("scripts/sandbox"), folder / "two"}));
  EXPECT_EQ(result.status, 7) << result.errors;
  EXPECT_EQ(result.output, "busy\nqmadmin\n7\n");

  const auto reused =
      capture(projectScript({"sandbox", folder / "one", "sqlite3", folder / "one/opt/Dizedared/var/Repository.db",
                             "SELECT count(*) FROM package_categories"}));
  EXPECT_EQ(reused.output, "0\n");
}

// The service refuses a repository that an older release left, so a sandbox brings it up as an installation does.
TEST(Sandbox, BringsUpTheRepositoryOfAnOlderRelease) {
  const TemporaryDirectory folder;
  const auto repository = folder / "opt/Dizedared/var/Repository.db";
  ASSERT_EQ(capture(projectScript({"sandbox", folder.path(), "true"})).status, 0);
  run({.arguments = {"sqlite3", repository, "UPDATE versions SET version = 5510"}});

  const auto reused = capture(projectScript({"sandbox", folder.path(), "qmsh", "print", "users"}));
  EXPECT_EQ(reused.status, 0) << reused.errors;
  EXPECT_THAT(reused.output, testing::HasSubstr("qmadmin"));
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output,
            std::to_string(Repo::kReleaseVersion) + "\n");
}

TEST(Install, ASecondRunKeepsTheRepositoryAndTheConfiguration) {
  const TemporaryDirectory root;
  const ScopedVariable variable("QMROOT", root.path());
  const auto repository = root / "opt/Dizedared/var/Repository.db", conf = root / "opt/Dizedared/etc/conf";
  ASSERT_EQ(capture(projectScript({"install"})).status, 0);
  EXPECT_TRUE(std::filesystem::exists(root / "opt/Dizedared/share/doc/programs/qmsh.md"));
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(repository).permissions(), perms::owner_read | perms::owner_write);

  writeFile(conf, "mine");
  run({.arguments = {"sqlite3", repository, "INSERT INTO roles(name) VALUES('mine')"}});
  ASSERT_EQ(capture(projectScript({"install"})).status, 0);
  EXPECT_EQ(readFile(conf), "mine");
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT name FROM roles WHERE id = 5"}}).output, "mine\n");
}

TEST(Install, ReplacesAnEmptyRepositoryButNoOtherFile) {
  const TemporaryDirectory root;
  const ScopedVariable variable("QMROOT", root.path());
  const auto repository = root / "opt/Dizedared/var/Repository.db";
  std::filesystem::create_directories(repository.parent_path());
  writeFile(repository, "", 0644);
  const auto installed = capture(projectScript({"install"}));
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(capture({.arguments = {"sqlite3", repository, "SELECT version FROM versions"}}).output, "5530\n");
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(repository).permissions(), perms::owner_read | perms::owner_write);

  writeFile(repository, "notes");
  const auto refused = capture(projectScript({"install"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.errors, testing::HasSubstr("Repository.db is not a repository, and stays as it is"));
  EXPECT_EQ(readFile(repository), "notes");
}

}  // namespace
