#include "common/installation_user.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/files.h"
#include "common/paths.h"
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

/// enter() for a command line of these words.
void enterWith(std::vector<std::string> words) {
  std::vector<char*> command;
  for (std::string& word : words) command.push_back(word.data());
  installation::enter(command);
}

/// Runs the body in a child as that user, with that user's id as its only group.
std::string toldAs(uid_t as, const std::function<void()>& body) {
  return told([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(as) != 0 || ::setuid(as) != 0) return std::string("cannot leave root");
    body();
    return std::string("entered");
  });
}

/// The account nobody, where it has a group of its own, whose others the group rule names.
const passwd* nobodyWithAGroup() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_gid == 0 || ::getgrgid(nobody->pw_gid) == nullptr) return nullptr;
  return nobody;
}

/// Sets the ACL that setfacl's words give, and tells whether it could: a file system may take none, and the test is
/// skipped there.
bool aclIsSet(const std::vector<std::string>& words) {
  const Captured set = capture({.arguments = words});
  if (set.status == 0) return true;
  [&] { GTEST_SKIP() << "no ACL can be set here: " << set.errors; }();
  return false;
}

/// Root's installation below the shared folder, and one to be made there, are taken where the refusal is empty, and
/// are otherwise refused in its words after the folder's path, where `*` stands for one of a group's others: which one
/// is named depends on the order of the machine's accounts.
void expectSharedFolderJudged(const fs::path& shared, const std::string& refusal) {
  for (const fs::path& spelled : {shared / "q", shared / "missing"}) {
    const ScopedVariable root("QMROOT", spelled.native());
    try {
      installation::user();
      EXPECT_EQ(refusal, "");
    } catch (const installation::Refused& refused) {
      EXPECT_NE(refusal, "") << refused.what();
      const std::size_t anyone = refusal.find('*');
      EXPECT_THAT(refused.what(),
                  testing::AllOf(testing::StartsWith(shared.native() + refusal.substr(0, anyone)),
                                 testing::EndsWith(anyone == std::string::npos ? "" : refusal.substr(anyone + 1))));
    }
  }
}

}  // namespace

TEST(InstallationUser, IsNobodysWhereNeitherFolderIsThere) {
  const TemporaryDirectory scratch("owner");
  const ScopedVariable root("QMROOT", (scratch / "missing").native());
  EXPECT_FALSE(installation::user());
  const std::string before = whoWeAre();
  enterWith({"build-job"});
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
    enterWith({"build-job"});
    return std::string("entered");
  });
  EXPECT_EQ(said, "/usr/opt/Dizedared is the installation of root; run it as root");
}

// Root stays root and is refused, with the command that runs the program, its words quoted for the shell, as the
// owner: runuser for an account, setpriv by the ids for a user whom no account names, with the folder's group where
// that is not root's. A stranger is told whose it is.
TEST(InstallationUser, RootAndStrangersAreRefusedInAnotherUsersInstallation) {
  if (!requireRoot("refusing root in another user's installation") ||
      !requireTemporaryFolderOpenToOthers("refusing a stranger"))
    return;
  const passwd* account = ::getpwnam("nobody");
  if (account == nullptr) GTEST_SKIP() << "this machine has no account nobody";
  const uid_t bare = unknownId(61001);
  const gid_t group = unknownId(bare + 1);
  const uid_t stranger = unknownId(group + 1);
  const std::vector<std::string> command{"build-job", "-j", "4", "a b", "it's", "$HOME"};
  // The command carries the root, so that pasted where QMROOT is not set it acts on the same installation.
  const std::string words = R"( -- env QMROOT=ROOT build-job -j 4 'a b' 'it'\''s' '$HOME')";
  struct Owner {
    uid_t uid;
    gid_t gid;
    std::string said, runs;
  };
  for (const Owner& owner : {Owner{account->pw_uid, account->pw_gid, "nobody", "runuser -u nobody" + words},
                             Owner{bare, group, text::cat("user ", bare),
                                   text::cat("setpriv --reuid=", bare, " --regid=", group, " --clear-groups", words)},
                             // A folder that root gave to the id alone keeps root's group, which the user must not get.
                             Owner{bare, 0, text::cat("user ", bare),
                                   text::cat("setpriv --reuid=", bare, " --regid=nogroup --clear-groups", words)}}) {
    const TemporaryDirectory scratch("owner");
    const fs::path home = scratch / "opt/Dizedared";
    fs::create_directories(home);
    for (const fs::path& folder : {scratch.path(), scratch / "opt", home})
      ASSERT_EQ(::chown(folder.c_str(), owner.uid, owner.gid), 0);
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const ScopedVariable root("QMROOT", scratch.path().native());
    const std::string before = whoWeAre();
    EXPECT_EQ(told([&] {
                enterWith(command);
                return std::string("entered");
              }),
              text::cat(home.native(), " is the installation of ", owner.said, "; run it as ", owner.said, ": ",
                        text::replaceAll(owner.runs, "QMROOT=ROOT", "QMROOT=" + scratch.path().native())));
    EXPECT_EQ(whoWeAre(), before);
    EXPECT_EQ(toldAs(stranger, [&] { enterWith(command); }),
              text::cat(home.native(), " is the installation of ", owner.said, "; run it as ", owner.said));
    EXPECT_EQ(toldAs(owner.uid, [&] { enterWith(command); }), "entered");
    EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 0);
  }
}

// Whose it is is read from QMROOT down without following a link, and a folder on the way that anybody but root or the
// owner could move is refused by name, as is a stranger whom a closed folder keeps from looking.
TEST(InstallationUser, ALinkOrAnotherUsersFolderOnTheWayIsRefusedByName) {
  if (!requireRoot("giving folders to other users") || !requireTemporaryFolderOpenToOthers("refusing a stranger"))
    return;
  const uid_t owner = unknownId(61001);
  const uid_t third = unknownId(owner + 1);
  const TemporaryDirectory scratch("owner");
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere);
  // Each case makes what stands on the way from a new root to its installation's folder.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"a link at the installation's folder, to a folder of root's",
       [&](const fs::path& root) {
         fs::create_directories(root / "opt");
         fs::create_symlink(elsewhere, root / "opt/Dizedared");
       },
       " is a link, which no installation's folder may be; put the folder itself there"},
      {"a link at opt", [&](const fs::path& root) { fs::create_symlink(elsewhere, root / "opt"); },
       " is a link, which no installation's folder may be; put the folder itself there"},
      {"root's installation in a third user's opt",
       [&](const fs::path& root) {
         fs::create_directories(root / "opt/Dizedared");
         ASSERT_EQ(::chown((root / "opt").c_str(), third, third), 0);
       },
       text::cat(" is the folder of user ", third,
                 ", who could put another in the place of the installation of root; give it to root")},
      {"the owner's installation in a third user's root",
       [&](const fs::path& root) {
         fs::create_directories(root / "opt/Dizedared");
         ASSERT_EQ(::chown((root / "opt/Dizedared").c_str(), owner, owner), 0);
         ASSERT_EQ(::chown(root.c_str(), third, third), 0);
       },
       text::cat(" is the folder of user ", third, ", who could put another in the place of the installation of user ",
                 owner, "; give it to user ", owner)},
      {"root's installation below a third user's folder",
       [&](const fs::path& root) {
         fs::create_directories(root / "above/opt/Dizedared");
         ASSERT_EQ(::chown(root.c_str(), third, third), 0);
       },
       text::cat(" is the folder of user ", third, ", who could put another in the place of the installation of root;",
                 " move the installation into a folder of root's, or give it to user ", third)},
      {"a root to be made below a third user's folder",
       [&](const fs::path& root) { ASSERT_EQ(::chown(root.c_str(), third, third), 0); },
       text::cat(" is the folder of user ", third, ", who could put another in the place of ROOT once it is made;",
                 " make ROOT as user ", third, ", or name one in a folder of root's")},
      {"root's installation in a root that everybody may write in",
       [&](const fs::path& root) {
         fs::create_directories(root / "opt/Dizedared");
         fs::permissions(root, fs::perms::all);
       },
       ", in which everybody may write, is a folder where anybody could put another in the place of the installation "
       "of root; take the right to write from others, or give the folder the sticky bit"},
  };
  // Where the refused folder is, from the root that the case makes; and QMROOT, below it.
  const std::vector<std::string> refused{"", "/opt", "/opt", "", "", "", ""};
  const std::vector<std::string> given{"", "", "", "", "/above", "/missing", ""};
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const fs::path root = scratch / text::cat("root", at);
    fs::create_directories(root);
    cases[at].make(root);
    const ScopedVariable variable("QMROOT", root.native() + given[at]);
    const std::string named = at == 0 ? (root / "opt/Dizedared").native() : (root.native() + refused[at]);
    try {
      installation::user();
      ADD_FAILURE() << cases[at].what << " was taken";
    } catch (const installation::Refused& refusal) {
      EXPECT_EQ(refusal.what(), named + text::replaceAll(cases[at].refusal, "ROOT", root.native() + given[at]))
          << cases[at].what;
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 0);

  // A closed folder, at the root or above it, keeps a stranger from looking, and the stranger is told whose it is.
  const fs::path closed = scratch / "closed";
  fs::create_directories(closed / "opt/Dizedared");
  for (const fs::path& folder : {closed, closed / "opt", closed / "opt/Dizedared"})
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::others_exec);
  for (const fs::path& root : {closed, closed / "opt"}) {
    const ScopedVariable variable("QMROOT", root.native());
    EXPECT_EQ(toldAs(third, [] { enterWith({"qmjobd"}); }),
              text::cat((closed / "opt").native(), " cannot be looked at by user ", third, ", since ", closed.native(),
                        " is closed to it; it is the folder of user ", owner));
  }
}

// A build's steps run in a namespace of users that maps the build's user alone, where root's folders show as the
// overflow user's and the ids of their ACLs as none. Root's root and opt above the owner's installation stay the way
// that they are outside it, also where root's ACL names root and root's group, which the judge takes outside.
TEST(InstallationUser, RootsFoldersOnTheWayPassInANamespaceThatMapsOnlyTheOwner) {
  if (!requireRoot("giving the installation's folder to another user")) return;
  if (!requireTemporaryFolderOpenToOthers("the owner's installation below it")) return;
  const uid_t owner = unknownId(61001);
  const TemporaryDirectory scratch("owner");
  fs::create_directories(scratch / "opt/Dizedared");
  ASSERT_EQ(::chown((scratch / "opt/Dizedared").c_str(), owner, owner), 0);
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const ScopedVariable root("QMROOT", scratch.path().native());
  for (const bool withAcl : {false, true}) {
    SCOPED_TRACE(withAcl ? "root's ACL naming root" : "no ACL");
    if (withAcl) {
      if (!aclIsSet({"setfacl", "-m", "u:root:rwx,g:root:rwx", scratch.path().native()})) return;
      EXPECT_NO_THROW(installation::user());
    }
    const std::string said = toldAs(owner, [&] {
      // Having left root, the child is no longer dumpable, which would keep its own maps from it.
      if (::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0)
        throw std::runtime_error("no namespace of users");
      FileDescriptor::open("/proc/self/setgroups", O_WRONLY).write("deny");
      FileDescriptor::open("/proc/self/uid_map", O_WRONLY).write(text::cat(owner, ' ', owner, " 1\n"));
      FileDescriptor::open("/proc/self/gid_map", O_WRONLY).write(text::cat(owner, ' ', owner, " 1\n"));
      enterWith({"storegetfile"});
    });
    if (said == "no namespace of users") GTEST_SKIP() << "this machine gives the owner no namespace of users";
    EXPECT_EQ(said, "entered");
  }
}

// Root opens an installation again, from a root that a script resolved, to act on it: the way is opened from / one
// folder at a time, so that a link put above the root since is refused too, and what was opened is handed on.
TEST(InstallationUser, TheWayIsOpenedFromTheTopAndALinkAboveTheRootIsRefused) {
  const TemporaryDirectory scratch("owner");
  const fs::path top = fs::canonical(scratch.path());
  fs::create_directories(top / "real/q/opt/Dizedared");
  fs::create_directory_symlink(top / "real", top / "linked");
  try {
    installation::openedBelow(top / "linked/q");
    ADD_FAILURE() << "a link above the root was followed";
  } catch (const installation::Refused& refusal) {
    EXPECT_EQ(refusal.what(), (top / "linked").native() +
                                  " is a link, which no installation's folder may be; put the folder itself there");
  }
  const std::optional<installation::Opened> opened = installation::openedBelow(top / "real/q");
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->way.size(), 3U);
  EXPECT_EQ(opened->way.back().path, top / "real/q/opt/Dizedared");
  EXPECT_EQ(opened->user.uid, ::geteuid());
  EXPECT_TRUE(fs::equivalent(fs::path("/proc/self/fd") / std::to_string(opened->way.back().opened.get()),
                             top / "real/q/opt/Dizedared"));
}

// The way is judged as QMROOT spells it, link by link, before it is followed: a link of root's in a folder of root's,
// and the owner's own to what is the owner's, lead where they lead, as `realpath -m` takes them; every other link, and
// a folder that another user could change, on the way or only on the way as spelled, is refused by name.
TEST(InstallationUser, TheWayIsJudgedAsItIsSpelled) {
  if (!requireRoot("giving links and folders to other users")) return;
  const uid_t owner = unknownId(61001);
  const uid_t third = unknownId(owner + 1);
  const TemporaryDirectory scratch("owner");
  const fs::path top = fs::canonical(scratch.path());
  const auto folder = [&](const std::string& name, uid_t uid, fs::perms mode = fs::perms(0755)) {
    fs::create_directories(top / name);
    EXPECT_EQ(::chown((top / name).c_str(), uid, uid), 0);
    fs::permissions(top / name, mode);
  };
  const auto link = [&](const std::string& name, const fs::path& target, uid_t uid) {
    fs::create_symlink(target, top / name);
    EXPECT_EQ(::lchown((top / name).c_str(), uid, uid), 0);
  };
  folder("roots", 0);
  folder("owners", owner);
  folder("roots/owners", owner);
  folder("sticky", 0, fs::perms(01777));
  folder("thirds", third);
  folder("thirds/roots", 0);
  link("roots/link", top / "roots", 0);
  link("owners/link", top / "owners", owner);
  link("owners/relative", ".", owner);
  link("owners/toroots", top / "roots", owner);
  link("owners/rootsown", top / "roots", owner);
  link("owners/roots", top / "roots", 0);
  link("sticky/thirds", top / "owners", third);
  link("sticky/roots", top / "roots", 0);
  link("thirds/roots/link", top / "roots", 0);
  const std::string advice = "; name the installation by its own path, ";
  struct Case {
    std::string spelling;
    /// The owner that it leads to, or how it is refused.
    std::variant<uid_t, std::string> outcome;
  };
  for (const auto& [spelling, outcome] : std::initializer_list<Case>{
           {"roots/link/link/", uid_t{0}},
           {"sticky/roots", uid_t{0}},
           {"owners/link/relative/link", owner},
           {"owners/toroots",
            text::cat(top.native(), "/owners/toroots is a link of user ", owner, " to ", top.native(),
                      "/roots, and on the way to an installation of root's only root's links are followed", advice,
                      top.native(), "/roots")},
           {"owners/rootsown/owners", text::cat(top.native(), "/owners/rootsown is a link of user ", owner, " to ",
                                                top.native(), "/roots, and what it leads to is root's, not user ",
                                                owner, "'s", advice, top.native(), "/roots/owners")},
           {"owners/roots", text::cat(top.native(), "/owners/roots is a link of root to ", top.native(),
                                      "/roots, and it lies in a ", "folder of user ", owner,
                                      "'s, who could put another in its place", advice, top.native(), "/roots")},
           {"sticky/thirds", text::cat(top.native(), "/sticky/thirds is a link of user ", third, " to ", top.native(),
                                       "/owners, and in ", top.native(),
                                       "/sticky, where anybody may make a link, only those of root's are followed",
                                       advice, top.native(), "/owners")},
           {"thirds/roots/link", text::cat(top.native(), "/thirds, on the way to ", top.native(),
                                           "/thirds/roots/link, is the folder of user ", third,
                                           ", who could change where that leads", advice, top.native(), "/roots")},
       }) {
    SCOPED_TRACE(spelling);
    const WorkingFolder cwd(top);
    const ScopedVariable root("QMROOT", spelling.starts_with("thirds") ? (top / spelling).native() : spelling);
    try {
      const std::optional<installation::User> user = installation::user();
      ASSERT_TRUE(user);
      EXPECT_EQ(std::get<uid_t>(outcome), user->uid);
    } catch (const installation::Refused& refusal) {
      EXPECT_EQ(refusal.what(), std::get<std::string>(outcome));
    }
  }
}

// A link that leads elsewhere, or is gone, once the program has taken its root from it, leaves a way that leads to
// another root than the one that the program works in: what the judgement met is not what the program followed, and it
// is refused as changed, as where a third user puts and takes away a link in /tmp while root's program starts.
TEST(InstallationUser, AWayThatNoLongerLeadsToTheRootTakenIsRefusedAsChanged) {
  const TemporaryDirectory scratch("changed");
  const fs::path top = fs::canonical(scratch.path());
  fs::create_directories(top / "taken");
  fs::create_directories(top / "sticky");
  fs::permissions(top / "sticky", fs::perms(01777));
  const fs::path link = top / "sticky/new";
  fs::create_symlink(top / "taken", link);
  const ScopedVariable root("QMROOT", link.native());
  EXPECT_EQ(paths::rooted(""), top / "taken");
  fs::remove(link);
  try {
    installation::user();
    ADD_FAILURE() << "a way to another root was taken for the root's";
  } catch (const installation::Refused& refusal) {
    EXPECT_EQ(refusal.what(), text::cat(link.native(), " changed as the way to it was followed; name the installation ",
                                        "by its own path, ", top.native(), "/taken"));
  }
}

// A folder on the way that its group may write, without the sticky bit, is refused unless the group has no member but
// the folder's owner, and one whose members cannot be read counts as others.
TEST(InstallationUser, AGroupThatMayWriteAFolderOnTheWayIsOthersUnlessItIsTheOwnersAlone) {
  if (!requireRoot("giving folders to groups")) return;
  const passwd* nobody = nobodyWithAGroup();
  if (nobody == nullptr) GTEST_SKIP() << "this machine has no account nobody with a group of its own";
  const std::string others = ::getgrgid(nobody->pw_gid)->gr_name;
  const gid_t unknown = unknownId(61001);
  const TemporaryDirectory scratch("group");
  const fs::path top = fs::canonical(scratch.path());
  struct Case {
    gid_t group;
    fs::perms mode;
    /// Where `*` stands for one of the group's others.
    std::string refusal;
  };
  const std::string where =
      " could put another in the place of the installation of root; take the right to write "
      "from the group, or give the folder the sticky bit";
  for (const auto& [group, mode, refusal] : std::initializer_list<Case>{
           {0, fs::perms(0775), ""},
           {nobody->pw_gid, fs::perms(03775), ""},
           {nobody->pw_gid, fs::perms(02775),
            text::cat(", in which group ", others, ", with * in it, may write, is a folder where they", where)},
           {unknown, fs::perms(0770),
            text::cat(", in which group ", unknown, ", whose members cannot be read, may write, is a folder where they",
                      where)},
       }) {
    const fs::path shared = top / text::cat("shared", group, '-', static_cast<unsigned>(mode));
    fs::create_directories(shared / "q/opt/Dizedared");
    ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
    fs::permissions(shared, mode);
    SCOPED_TRACE(shared.native());
    expectSharedFolderJudged(shared, refusal);
  }
}

// A folder that is made takes the default ACL of the one that it is made in for its access ACL: where a named entry
// lets another write there, within the default mask, the installation is refused before anything of it is made, naming
// the entry, and one that is there already, which the default ACL gave nothing, is taken.
TEST(InstallationUser, ADefaultAclThatLetsOthersWriteWhatIsMadeIsRefusedBeforeTheWayIsMade) {
  if (!requireRoot("giving folders to others")) return;
  const uid_t third = unknownId(61001);
  const TemporaryDirectory scratch("default");
  const fs::path top = fs::canonical(scratch.path());
  const std::string entry = text::cat("u:", third);
  int number = 0;
  // Which of those who may write is named, or nothing where the installation is made.
  for (const auto& [acl, who] : std::initializer_list<std::pair<std::string, std::string>>{
           {"u:THIRD:rwx", text::cat("user ", third, ", by the entry ", entry, " of its default ACL,")},
           {"o::rwx", "everybody, by its default ACL,"},
           {"u:THIRD:r-x", ""},
           {"u:THIRD:rwx,m::r-x", ""},
           {"u:root:rwx", ""}}) {
    const fs::path shared = top / text::cat("shared", ++number);
    fs::create_directories(shared / "q/opt/Dizedared");
    fs::permissions(shared, fs::perms(0755));
    const std::vector<std::string> words{"setfacl", "-d", "-m", text::replaceAll(acl, "THIRD", text::cat(third)),
                                         shared.native()};
    if (!aclIsSet(words)) return;
    SCOPED_TRACE(text::join(words, " "));
    {
      const ScopedVariable there("QMROOT", (shared / "q").native());
      EXPECT_NO_THROW(installation::user());
    }
    const fs::path missing = shared / "missing";
    const ScopedVariable root("QMROOT", missing.native());
    if (who.empty()) {
      EXPECT_NO_THROW(installation::user());
      EXPECT_NO_THROW(installation::make(missing));
      EXPECT_TRUE(fs::is_directory(missing));
      continue;
    }
    const std::string remedy = acl.starts_with("o:") ? "take the right to write from others (setfacl -d -m o::r-x "
                                                     : text::cat("take the entry away (setfacl -d -x ", entry, ' ');
    const std::string refusal =
        text::cat(shared.native(), ", in which ", who, " may write in each folder that is made there, is a folder ",
                  "below which ", who.starts_with("everybody") ? "anybody" : "they",
                  " could put another in the place of the installation of root; ", remedy, shared.native(),
                  ") before the installation is made");
    EXPECT_THAT([] { installation::user(); }, testing::ThrowsMessage<installation::Refused>(refusal));
    EXPECT_THAT([&] { installation::make(missing); }, testing::ThrowsMessage<installation::Refused>(refusal));
    EXPECT_FALSE(fs::exists(missing));
  }
}

// A folder's access ACL counts as its group bits do without one: a named user or group that may write, within the mask
// that the mode's group bits then are, is another, unless the user is the folder's owner or the group is the owner's
// alone, and the owning group's right is the ACL's own entry for it. A default ACL gives nothing on the folder itself.
TEST(InstallationUser, AnAclThatLetsOthersWriteAFolderOnTheWayIsRefusedNamingTheEntry) {
  if (!requireRoot("giving folders to groups")) return;
  const passwd* nobody = nobodyWithAGroup();
  if (nobody == nullptr) GTEST_SKIP() << "this machine has no account nobody with a group of its own";
  const std::string others = ::getgrgid(nobody->pw_gid)->gr_name;
  const uid_t third = unknownId(61001);
  const TemporaryDirectory scratch("acl");
  const fs::path top = fs::canonical(scratch.path());
  const std::string where = " could put another in the place of the installation of root; ";
  struct Case {
    /// What setfacl is given, with THIRD and OTHERS for those ids.
    std::vector<std::string> acl;
    /// Where `*` stands for one of the group's others; nothing where the way is taken.
    std::string refusal;
  };
  const std::string entry = text::cat("u:", third);
  int number = 0;
  for (const auto& [acl, refusal] : std::initializer_list<Case>{
           {{"-m", "u:THIRD:rwx"},
            text::cat(", in which user ", third, ", by the entry ", entry, " of its ACL, may write, is a folder where ",
                      "they", where, "take the entry away (setfacl -x ", entry, " DIR), or give the folder the sticky ",
                      "bit")},
           {{"-m", "g:OTHERS:rwx"},
            text::cat(", in which group ", others, ", with * in it, by the entry g:", others,
                      " of its ACL, may write, ", "is a folder where they", where,
                      "take the entry away (setfacl -x g:", others, " DIR), or give the folder the sticky bit")},
           {{"-m", "u:THIRD:r-x"}, ""},
           {{"-m", "u:THIRD:rwx,m::r-x"}, ""},
           {{"-m", "u:root:rwx,g:root:rwx"}, ""},
           // The mode shows the mask, which the owning group's own entry does not reach.
           {{"-m", "g::r-x,m::rwx", "-m", "g:root:rwx"}, ""},
           {{"-m", "g::rwx,u:root:r-x"},
            text::cat(", in which group ", others, ", with * in it, may write, is a folder where they", where,
                      "take the right to write from the group, or give the folder the sticky bit")},
       }) {
    const fs::path shared = top / text::cat("shared", ++number);
    fs::create_directories(shared / "q/opt/Dizedared");
    ASSERT_EQ(::chown(shared.c_str(), 0, nobody->pw_gid), 0);
    fs::permissions(shared, fs::perms(0755));
    std::vector<std::string> words{"setfacl"};
    for (const std::string& word : acl)
      words.push_back(text::replaceAll(text::replaceAll(word, "THIRD", text::cat(third)), "OTHERS", others));
    words.push_back(shared.native());
    if (!aclIsSet(words)) return;
    SCOPED_TRACE(text::join(words, " "));
    expectSharedFolderJudged(shared, text::replaceAll(refusal, "DIR", shared.native()));
  }
}
