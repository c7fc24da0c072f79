#include "common/installation_user.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/files.h"
#include "common/text.h"
#include "support/programs.h"
#include "support/root.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

/// An id that no account and no group of this machine has, from the given one on.
uid_t unknownId(uid_t from) {
  while (::getpwuid(from) != nullptr || ::getgrgid(from) != nullptr) ++from;
  return from;
}

/// What the body, run in a child, which may change who it is, tells on its standard output.
std::string told(const std::function<std::string()>& body) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& error) {
      said = error.what();
    }
    [[maybe_unused]] const ssize_t written = ::write(ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  const std::string said = FileDescriptor(ends[0]).readToEnd();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  return said;
}

std::string whoWeAre() {
  return text::cat(::getuid(), ' ', ::geteuid(), ' ', ::getgid(), ' ', ::getegid(), " groups ",
                   ::getgroups(0, nullptr));
}

}  // namespace

TEST(InstallationUser, IsNobodysWhereNeitherFolderIsThere) {
  const TemporaryDirectory scratch("owner");
  const ScopedVariable root("QMROOT", (scratch / "missing").native());
  EXPECT_FALSE(installation::user());
  const std::string before = whoWeAre();
  installation::enter();
  EXPECT_EQ(whoWeAre(), before);
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

// Root's folder, also where it is QMROOT itself before an install has made the installation, is root's installation,
// and anybody else is refused by name.
TEST(InstallationUser, AnInstallationOfRootIsRefusedToOthers) {
  const ScopedVariable root("QMROOT", "/usr");
  const std::string said = told([] {
    if (::geteuid() == 0) {
      const uid_t other = unknownId(61001);
      if (::setgid(other) != 0 || ::setuid(other) != 0) return std::string("cannot leave root");
    }
    installation::enter();
    return std::string("entered");
  });
  EXPECT_EQ(said, "/usr/opt/Dizedared is the installation of root; run it as root");
}

TEST(InstallationUser, RootBecomesTheOwnerWithTheFolderGroupWhereNoAccountNamesIt) {
  if (!requireRoot("becoming another user") || !requireTemporaryFolderOpenToOthers("becoming another user")) return;
  const TemporaryDirectory scratch("owner");
  const uid_t owner = unknownId(61001);
  const gid_t group = unknownId(owner + 1);
  const fs::path home = scratch / "opt/Dizedared";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), owner, group), 0);
  // So that a stranger may look at it.
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const ScopedVariable root("QMROOT", scratch.path().native());

  EXPECT_EQ(told([] {
              installation::enter();
              return whoWeAre();
            }),
            text::cat(owner, ' ', owner, ' ', group, ' ', group, " groups 0"));
  // A stranger is told whose it is.
  EXPECT_THAT(told([&] {
                const uid_t stranger = unknownId(group + 1);
                if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) return std::string("cannot leave root");
                installation::enter();
                return std::string("entered");
              }),
              HasSubstr(text::cat(home.native(), " is the installation of user ", owner, "; run it as user ", owner,
                                  " or as root")));
}

// An account that this machine knows gives its groups and its home: root's home is closed to the user.
TEST(InstallationUser, RootBecomesAKnownOwnerWithItsHome) {
  if (!requireRoot("becoming another user")) return;
  const passwd* account = ::getpwnam("nobody");
  if (account == nullptr) GTEST_SKIP() << "this machine has no account nobody";
  const uid_t owner = account->pw_uid;
  const gid_t group = account->pw_gid;
  const std::string home = account->pw_dir;
  int groups = 0;
  ::getgrouplist(account->pw_name, group, nullptr, &groups);
  const TemporaryDirectory scratch("owner");
  fs::create_directories(scratch / "opt/Dizedared");
  ASSERT_EQ(::chown((scratch / "opt/Dizedared").c_str(), owner, group), 0);
  const ScopedVariable root("QMROOT", scratch.path().native());
  const ScopedVariable rootsHome("HOME", "/root");

  EXPECT_EQ(told([] {
              installation::enter();
              return text::cat(whoWeAre(), ' ', text::orEmpty(std::getenv("HOME")));
            }),
            text::cat(owner, ' ', owner, ' ', group, ' ', group, " groups ", groups, ' ', home));
}
