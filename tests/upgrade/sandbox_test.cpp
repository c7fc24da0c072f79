#include <gmock/gmock.h>
#include <sqlite3.h>
#include <sys/syscall.h>

#include <future>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "libqmrepo/sqlite/repo.h"
#include "support/process_state.h"
#include "support/programs.h"

namespace {

/// Holds the database for as long as it lives, so that no other connection can even read it.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &connection_);
    EXPECT_EQ(sqlite3_exec(connection_, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(connection_);
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  ~HeldDatabase() { sqlite3_close(connection_); }

 private:
  sqlite3* connection_ = nullptr;
};

/// Whether a process that names the file among its arguments sleeps, as sqlite3 does while it waits for a lock.
bool sleepsOver(const std::filesystem::path& file) {
  std::error_code ended;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ended)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string arguments;
    try {
      arguments = readFile(entry.path() / "cmdline");
    } catch (const std::system_error&) {
      continue;
    }
    if (arguments.find(text::cat('\0', file.native(), '\0')) == std::string::npos) continue;
    if (!threadsWaitingIn(std::stoi(name), SYS_clock_nanosleep).empty()) return true;
  }
  return false;
}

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

// A repository that another program holds for a moment is one still, and an upgrade waits for it.
TEST(Install, WaitsForARepositoryThatAnotherProgramHolds) {
  const TemporaryDirectory root;
  const ScopedVariable variable("QMROOT", root.path());
  const auto repository = root / "opt/Dizedared/var/Repository.db";
  ASSERT_EQ(capture(projectScript({"install"})).status, 0);
  run({.arguments = {"sqlite3", repository, "INSERT INTO roles(name) VALUES('mine')"}});

  std::optional<HeldDatabase> held(std::in_place, repository);
  auto installing = std::async(std::launch::async, [] { return capture(projectScript({"install"})); });
  const auto ended = [&] { return installing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  eventually([&] { return ended() || sleepsOver(repository); }, std::chrono::seconds(120));
  EXPECT_FALSE(ended()) << "install ended while the repository was held";
  held.reset();
  const auto installed = installing.get();
  EXPECT_EQ(installed.status, 0) << installed.errors;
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
