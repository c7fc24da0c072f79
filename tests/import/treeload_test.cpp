#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "common/files.h"
#include "common/text.h"
#include "import/import_test.h"
#include "libqmrepo/attributes/summaries.h"
#include "libqmrepo/files/dentries.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/root.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

/// What a run that strace traces needs under the sanitizers: LeakSanitizer cannot work under ptrace, and fails the run.
const std::map<std::string, std::string> kTraced = {{"ASAN_OPTIONS", "detect_leaks=0"}};

/// A run under strace, which stops it with SIGSTOP at the `when`th CALL on FILE: a moment that holds however busy the
/// machine is. With a `failure`, such as "EIO", that call fails with it.
class HeldRun {
 public:
  HeldRun(const Words& run, const std::string& file, const std::string& call, int when, fs::path trace, int output,
          int errors = -1, const std::string& failure = "")
      : trace_(std::move(trace)),
        tracer_({.arguments = tracing(run, file, call, when, failure),
                 .environment = kTraced,
                 .output = output,
                 .errors = errors}) {}

  /// The run's id once it is stopped there; nothing if it never gets there, or ends first.
  std::optional<pid_t> held() const {
    if (!tracer_.reaches([&] { return trace().ends_with("--- stopped by SIGSTOP ---\n"); }, std::chrono::seconds(30)))
      return std::nullopt;
    return traceeOf(tracer_.pid());
  }
  std::string trace() const { return readFileIfThere(trace_).value_or(""); }
  /// The run's status, which strace ends with.
  int wait() { return tracer_.wait(); }
  void kill() { tracer_.end(); }

 private:
  Words tracing(const Words& run, const std::string& file, const std::string& call, int when,
                const std::string& failure) const {
    const std::string inject =
        text::cat("inject=", call, failure.empty() ? "" : ":error=" + failure, ":signal=SIGSTOP:when=", when);
    // Given a path through a link, such as a TMPDIR that is one, strace says on the run's standard error where it
    // leads.
    Words words{"strace", "-qq", "-o", trace_, "-P", fs::weakly_canonical(file), "-e", "trace=" + call, "-e", inject};
    words.insert(words.end(), run.begin(), run.end());
    return words;
  }

  fs::path trace_;
  /// Ends with all its processes however the test ends.
  OwnSession tracer_;
};

/// The name of a signal without its "SIG", such as "TERM"; a real-time one by its number, which has none.
std::string abbreviated(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? name : text::cat("RT", signal);
}

/// A pipe whose reader has taken nothing, so that a write to it waits.
struct FullPipe {
  FullPipe() {
    int ends[2];
    if (::pipe(ends) != 0) throwSystemError("pipe");
    reader = FileDescriptor(ends[0]);
    writer = FileDescriptor(ends[1]);
    // Filled without waiting, then handed on as a writer waits: a whole page at a time leaves no room in any.
    ::fcntl(writer.get(), F_SETFL, O_NONBLOCK);
    const std::string page(kPage, 'x');
    while (::write(writer.get(), page.data(), page.size()) == kPage) filled += kPage;
    ::fcntl(writer.get(), F_SETFL, 0);
  }

  /// Takes the fill, and returns the `size` bytes that came after it.
  std::string readAfterTheFill(std::size_t size) const {
    std::string bytes(filled + size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t read = ::read(reader.get(), bytes.data() + got, bytes.size() - got);
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    return bytes.substr(std::min(filled, got), got - std::min(filled, got));
  }

  static constexpr ssize_t kPage = 4096;
  FileDescriptor reader;
  FileDescriptor writer;
  std::size_t filled = 0;
};

/// Keeps the programs that a signal such as SIGQUIT ends from leaving their cores in the test's folder.
class CoreDumpsOff {
 public:
  CoreDumpsOff() {
    ::getrlimit(RLIMIT_CORE, &before_);
    const rlimit none{0, before_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  CoreDumpsOff(const CoreDumpsOff&) = delete;
  CoreDumpsOff& operator=(const CoreDumpsOff&) = delete;
  ~CoreDumpsOff() { ::setrlimit(RLIMIT_CORE, &before_); }

 private:
  rlimit before_{};
};

class TreeloadTest : public ImportTest {
 protected:
  static Words command(const std::string& package, const std::string& from, const Words& more = {},
                       const std::string& os = "linux", const std::string& version = "1") {
    Words words{programPath("treeload"),
                "--family=Debian",
                "--family-version=12",
                "--arch=x86_64",
                "--os=" + os,
                "--package=" + package,
                "--package-version=" + version,
                "--root=" + from};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  Captured loadList(const std::string& package, std::string_view lines, const std::string& from,
                    const std::string& version = "1") const {
    writeFile(list, lines);
    return capture({command(package, from, {"--filelist=" + list}, "linux", version)});
  }

  /// Walks down from a dentry as a recipe does, compares all with the disk, and returns the number of entries.
  int compareBelow(int family, int directory, const std::string& from) {
    std::vector<QMFileInfo> entries;
    orThrow(getFilesForDirectory(repo, family, directory, 0, entries, errmsg), errmsg);
    int count = 0;
    for (const QMFileInfo& entry : entries) {
      expectEqual(entry, from + entry.pathname);
      count += 1 + compareBelow(family, entry.fileID, from);
    }
    return count;
  }

  void expectEqual(const QMFileInfo& entry, const std::string& source) {
    SCOPED_TRACE(source);
    std::vector<QMBFile> stored;
    orThrow(getFileStats(repo, entry.fileID, stored, errmsg), errmsg);
    struct stat status {};
    ASSERT_EQ((entry.isDirectory ? stat : lstat)(source.c_str(), &status), 0);
    EXPECT_EQ(std::tuple(stored[0].mode, stored[0].uid, stored[0].gid, stored[0].rdev),
              std::tuple(status.st_mode, status.st_uid, status.st_gid, status.st_rdev));
    EXPECT_EQ(entry.symlinkName, S_ISLNK(status.st_mode) ? fs::read_symlink(source).native() : "");
    EXPECT_TRUE(storedContents(entry.fileID) == (S_ISREG(status.st_mode) ? readFile(source) : ""));
  }

  /// Adds a package to a dpkg database of the tree's own, as dpkg-query reads it.
  void install(const std::string& package, std::string_view paths) {
    put("var/lib/dpkg/info/" + package + ".list", paths);
    status += text::cat("Package: ", package, "\nStatus: install ok installed\nMaintainer: nobody\n",
                        "Architecture: all\nVersion: 1\nDescription: a fixture\n\n");
    put("var/lib/dpkg/status", status);
  }

  /// As the scripts load a package that is installed.
  Captured loadInstalled(const std::string& package) const {
    const std::string path = fs::path(programPath("treeload")).parent_path().native() + ':' + std::getenv("PATH");
    return capture({.arguments = {"bash", "-ec", R"(. "$0"; load_installed_package "$@")",
                                  sourcePath("scripts/lib/debian_packages.sh"), package, tree},
                    .environment = {{"PATH", path}}});
  }

  /// The paths of a package, with the bytes of each file.
  std::string storedFiles(const std::string& package) const {
    return sql(
        text::cat("SELECT pathname, group_concat(Data, '') FROM dentries JOIN packages p ON package = p.id "
                  "LEFT JOIN inodes USING (FileId) WHERE p.name = '",
                  package, "' AND NOT Directory GROUP BY pathname ORDER BY pathname"));
  }

  std::string status;

  std::string logPath() const { return databasePath.native() + "-wal"; }
  std::uintmax_t logSize() const { return fs::file_size(logPath()); }

  /// Which of the log's syncs is the commit's, where the run begins with an empty log: the first is of the log's new
  /// header, as the run writes its first page.
  static constexpr int kCommitsLogSync = 2;

  /// Whether the process holds the lock that a checkpoint takes first, a byte of the memory that the log shares, as
  /// /proc/locks lists it: to look at it through a descriptor would let go of our own connections' locks on the file.
  /// The kernel lists locks of bytes side by side as one, such as the checkpoint's with the write lock before it.
  bool holdsTheCheckpointLock(pid_t process) const {
    struct stat status {};
    if (::stat((databasePath.native() + "-shm").c_str(), &status) != 0) return false;
    // The locks of the log begin at byte 120 of the file, and the checkpoint's is the second.
    constexpr long kCheckpointLockByte = 121;
    const std::string file = text::cat(':', status.st_ino);
    for (const auto& line : text::split(readFile("/proc/locks"), '\n')) {
      std::istringstream fields(line);
      std::string number, kind, advisory, mode, device;
      pid_t holder = 0;
      long first = 0, last = -1;
      fields >> number >> kind >> advisory >> mode >> holder >> device >> first >> last;
      if (kind == "POSIX" && mode == "WRITE" && holder == process && device.ends_with(file) &&
          first <= kCheckpointLockByte && kCheckpointLockByte <= last) {
        return true;
      }
    }
    return false;
  }

  /// Which of a run's fcntl(2) calls on the database come after the journal's removal, which stores its package
  /// where there is no write-ahead log: the releases of its locks, numbered as strace counts them.
  std::vector<int> lockReleasesAfterTheJournal() const {
    const fs::path trace = folder / "releases.trace";
    Words traced{"strace", "-qq",
                 "-o",     trace,
                 "-P",     fs::weakly_canonical(databasePath),
                 "-P",     fs::weakly_canonical(databasePath.native() + "-journal"),
                 "-e",     "trace=fcntl,unlink"};
    const Words run = command("untraced", tree);
    traced.insert(traced.end(), run.begin(), run.end());
    const Captured result = capture({.arguments = traced, .environment = kTraced});
    EXPECT_EQ(result.status, 0) << result.errors;
    std::vector<int> releases;
    int calls = 0;
    bool removed = false;
    for (const auto& line : text::split(readFile(trace), '\n')) {
      if (line.starts_with("unlink(")) removed = true;
      if (!line.starts_with("fcntl(")) continue;
      ++calls;
      if (removed) releases.push_back(calls);
    }
    return releases;
  }

  std::string rowCounts() const {
    return sql(
        "SELECT count(*) FROM families UNION ALL SELECT count(*) FROM packages UNION ALL "
        "SELECT count(*) FROM dentries UNION ALL SELECT count(*) FROM inodes");
  }
};

TEST_F(TreeloadTest, ATreeComesBackEqual) {
  put("etc/odd 'name\"\n%\\\xff", "odd");
  put("etc/empty");
  chmod(put("bin/large", std::string(1 << 20, 'x') + "tail").c_str(), 04711);
  put("boot/vmlinuz-6.1", "kernel");
  fs::create_symlink("nowhere", tree / "dangling");
  fs::create_symlink("etc", tree / "config");
  ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0600), 0);

  const Captured result = capture({command("base", tree)});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, sql("SELECT id FROM families WHERE name = 'Debian' AND flags = 2") + '\n');
  EXPECT_EQ(compareBelow(std::stoi(result.output), 0, tree), 11);
  EXPECT_EQ(sql("SELECT symlinkname FROM dentries WHERE pathname = '/config'"), "etc");
  EXPECT_EQ(sql("SELECT pathname FROM dependencies JOIN dentries ON FileId = dest_obj_id WHERE domain = 32"),
            "/boot/vmlinuz-6.1");
}

TEST_F(TreeloadTest, InstalledPackagesComeBackEqualAsOneTree) {
  int family = 0;
  for (const char* package : {"bash", "dash", "coreutils"}) {
    std::string lines = "/dev/null\n";
    for (const std::string& line : text::words(capture({{"dpkg", "-L", package}}).output, "\n")) {
      if (!line.starts_with("/usr/share/") && line.find(" to: /usr/share/") == std::string::npos) lines += line + '\n';
    }
    const Captured result = loadList(package, lines, "/");
    ASSERT_EQ(result.status, 0) << result.errors;
    family = std::stoi(result.output);
  }
  EXPECT_EQ(text::cat(compareBelow(family, 0, "")),
            sql(text::cat("SELECT count(*) FROM dentries WHERE family = ", family)));
  EXPECT_EQ(sql("SELECT directory FROM dentries WHERE pathname = '/bin'"), "1");
}

TEST_F(TreeloadTest, AListMakesDirectoriesOfLinksAndFollowsDiversions) {
  put("usr/bin/ls.real", "real");
  put("usr/bin/unlisted");
  fs::create_symlink("usr/bin", tree / "bin");
  ASSERT_EQ(loadList("one", "/.\n/bin/ls\ndiverted by other to: /bin/ls.real\n", tree).status, 0);
  ASSERT_EQ(loadList("two", "/bin\n", tree).status, 0);
  EXPECT_EQ(sql("SELECT pathname, directory FROM dentries WHERE family > 0 ORDER BY FileId"),
            "/|1\n/bin|1\n/bin/ls.real|0");
  EXPECT_EQ(sql("SELECT Data FROM inodes"), "real");
}

// A package's file that another package has moved aside lies under another name, and the diverting package's file
// under the first. A family that had both under one path would give an image whichever its order picks.
TEST_F(TreeloadTest, AnInstalledFileThatWasMovedAsideIsStoredWhereItLies) {
  put("usr/bin/pg_config", "wrapper");
  put("usr/bin/pg_config.libpq-dev", "real");
  put("usr/lib/ssl/openssl.cnf", "settings");
  install("libpq-dev", "/.\n/usr\n/usr/bin\n/usr/bin/pg_config\n");
  install("postgresql-common", "/.\n/usr\n/usr/bin\n/usr/bin/pg_config\n");
  // The administrator's own diversion, whose target is not there: the file stayed in place.
  install("openssl", "/.\n/usr\n/usr/lib\n/usr/lib/ssl\n/usr/lib/ssl/openssl.cnf\n");
  put("var/lib/dpkg/diversions",
      "/usr/bin/pg_config\n/usr/bin/pg_config.libpq-dev\npostgresql-common\n"
      "/usr/lib/ssl/openssl.cnf\n/usr/lib/ssl/openssl.cnf.distrib\n:\n");

  for (const char* package : {"libpq-dev", "postgresql-common", "openssl"}) {
    const Captured result = loadInstalled(package);
    ASSERT_EQ(result.status, 0) << package << ": " << result.errors;
    EXPECT_EQ(result.errors, "") << package;
  }
  EXPECT_EQ(storedFiles("libpq-dev"), "/usr/bin/pg_config.libpq-dev|real");
  EXPECT_EQ(storedFiles("postgresql-common"), "/usr/bin/pg_config|wrapper");
  EXPECT_EQ(storedFiles("openssl"), "/usr/lib/ssl/openssl.cnf|settings");
}

// A directory that has gone takes its files along: it is named once, with their count. What dpkg was told to leave
// out is no news.
TEST_F(TreeloadTest, InstalledPathsThatAreNotThereAreNamedAndLeftOut) {
  put("usr/bin/env", "env");
  put("usr/bin/tool", "the other package's");
  std::string paths = "/.\n/bin\n/bin/ls\n/bin/cat\n/usr\n/usr/bin\n/usr/bin/env\n/usr/bin/tool\n";
  paths += "/usr/share/doc/x/changelog.gz\n/usr/share/doc/x/copyright\n";
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) paths += text::cat("/usr/share/man/", name, '\n');
  install("coreutils", paths);
  put("var/lib/dpkg/diversions", "/usr/bin/tool\n/usr/bin/tool.real\nother\n");
  put("etc/dpkg/dpkg.cfg.d/excludes", "path-exclude=/usr/share/doc/*\npath-include /usr/share/doc/*/copyright\n");

  const Captured result = loadInstalled("coreutils");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors,
            "The package 'coreutils' lists 11 paths that are not here, and is stored without them:\n"
            "  /bin, with 2 below it\n"
            "  /usr/bin/tool.real\n"
            "  /usr/share/doc/x/copyright\n"
            "  /usr/share/man/a\n"
            "  /usr/share/man/b\n"
            "  and 4 more\n");
  EXPECT_EQ(storedFiles("coreutils"), "/usr/bin/env|env");
}

TEST_F(TreeloadTest, WhatLiesBelowALinkOfTheFamilyGoesWhereTheLinkLeads) {
  put("usr/bin/ls");
  fs::create_symlink("usr/bin", tree / "bin");
  ASSERT_EQ(loadList("one", "/bin\n", tree).status, 0);
  ASSERT_EQ(loadList("two", "/bin\n/bin/ls\n", tree).status, 0);
  EXPECT_EQ(sql("SELECT pathname, directory FROM dentries WHERE family > 0 ORDER BY FileId"),
            "/|1\n/bin|0\n/usr|1\n/usr/bin|1\n/usr/bin/ls|0");

  put("other/bin/cat");
  ASSERT_EQ(capture({command("three", tree / "other")}).status, 0);
  EXPECT_EQ(sql("SELECT pathname FROM dentries ORDER BY FileId DESC LIMIT 1"), "/usr/bin/cat");
}

TEST_F(TreeloadTest, BadInputStoresNothing) {
  put("a", "a");
  fs::resize_file(put("huge"), std::uintmax_t{1} << 32);
  const std::string before = rowCounts();
  for (const auto& [lines, error] : {std::pair{"/missing\n/a/b\n", "None of the paths"},
                                     {"/a\n/huge\n", "2 GiB"},
                                     {"/../tree/a\n", "not an absolute path"},
                                     {"a\n", "not an absolute path"},
                                     {"", "is empty"}}) {
    expectFailure(loadList("base", lines, tree), 1, error);
  }
  expectFailure(capture({command("base", tree, {}, "plan9")}), 1, "--os must name a platform");
  expectFailure(capture({command("base", tree, {"--db=" + list + ".db"})}), 1, "There is no repository");
  EXPECT_EQ(rowCounts(), before);

  ASSERT_EQ(loadList("base", "/a\n", tree).status, 0);
  expectFailure(loadList("base", "/a\n", tree), 1, "already has version 1");
}

// What the user may not look at may well be there, so the run ends as a walk that meets it does. As root the test
// hands the run and the installation to another user, with a copy of the program that this user can load; as anyone
// else it shuts the folder to its owner too.
TEST_F(TreeloadTest, AListedPathThatMayNotBeLookedAtEndsTheRunAndStoresNothing) {
  const bool isRoot = geteuid() == 0;
  if (isRoot && !requireTemporaryFolderOpenToOthers("Running treeload as another user")) return;
  put("a", "a");
  Words command = TreeloadTest::command("p", tree, {"--filelist=" + list});
  if (isRoot) {
    command.front() = programCopy("treeload", folder / "opt/Dizedared");
    command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_EQ(capture({{"chown", "-R", "65534:65534", folder.path()}}).status, 0);
  }
  put("secret/b", "b");
  fs::permissions(tree / "secret", isRoot ? fs::perms::owner_all : fs::perms::none);
  writeFile(list, "/a\n/secret/b\n");
  const std::string before = rowCounts();

  const Captured result = capture({command});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.errors,
            "Failed to look up listed path '" + (tree / "secret/b").native() + "' (reason: Permission denied).\n");
  EXPECT_EQ(rowCounts(), before);
  fs::permissions(tree / "secret", fs::perms::owner_all);
}

TEST_F(TreeloadTest, EachRunLeavesTheSummaryAsARecountWould) {
  put("a", "a");
  put("b/c", "cc");
  put("b/d", "ddd");
  const auto rows = [&] {
    return sql("SELECT distribution_id, attr_value, num_packages, num_files, total_size FROM summary_data ORDER BY id");
  };
  // The second version of "one" no longer has /b/c.
  for (const auto& [package, version, lines] :
       {std::tuple{"one", "1", "/a\n/b/c\n"}, {"two", "1", "/b/d\n"}, {"one", "2", "/a\n/b/d\n"}}) {
    const Captured run = loadList(package, lines, tree, version);
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string kept = rows();
    ASSERT_EQ(updateSummaryDataForFamily(repo, std::stoi(run.output), errmsg), 0) << errmsg;
    EXPECT_EQ(kept, rows()) << package << ' ' << version;
  }
  EXPECT_EQ(sql("SELECT num_packages, num_files FROM summary_data WHERE distribution_id > 0"),
            "3|" + sql("SELECT count(*) FROM dentries WHERE family > 0"));
}

TEST_F(TreeloadTest, HelpShowsTheOptionsAndStoresNothing) {
  const std::string before = rowCounts();
  const Captured help = capture({{programPath("treeload"), "--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.output,
              AllOf(testing::StartsWith("Usage: treeload [OPTIONS]\n"), testing::HasSubstr(" --filelist=")));
  EXPECT_EQ(rowCounts(), before);
}

// Killed, a run leaves no more of the log than the next commit of any program needs, also where that log held what
// others wrote before the run.
TEST_F(TreeloadTest, AKilledRunLeavesTheRepositoryAsItWasAndItsLogToTheNextCommit) {
  fs::resize_file(put("sparse"), 2'000'000'000);
  const std::string before = rowCounts();
  sql("INSERT INTO roles(name) VALUES('written before the run')");
  ChildProcess run({command("base", tree)});
  ASSERT_TRUE(eventually([&] { return logSize() > 2 * Repo::kLogSizeLimit; }));
  ASSERT_EQ(run.stop(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(rowCounts(), before);
  EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");

  sql("INSERT INTO roles(name) VALUES('written after the run')");
  EXPECT_LE(logSize(), Repo::kLogSizeLimit);
}

// A stored package is told as soon as it is safe on the disk: the end of the run, which copies the log into the
// database and empties it for seconds, comes after. Killed there, the run has said what it stored.
TEST_F(TreeloadTest, AStoredRunIsToldBeforeItsEndGivesTheLogBack) {
  fs::resize_file(put("sparse"), 5 * Repo::kLogSizeLimit);
  for (const auto& [moment, file, call] :
       {std::tuple{"as the copy of the log is synced", databasePath.native(), "fdatasync"},
        {"as the log is emptied", logPath(), "ftruncate"}}) {
    SCOPED_TRACE(moment);
    // What others wrote is in the database, so the run's start copies nothing.
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string package = text::cat("held ", call);
    const fs::path said = folder / text::cat(call, ".said");
    const FileDescriptor output = FileDescriptor::open(said, O_WRONLY | O_CREAT, 0600);
    HeldRun run(command(package, tree), file, call, 1, folder / text::cat(call, ".trace"), output.get());
    const auto treeload = run.held();
    ASSERT_TRUE(treeload) << run.trace();
    run.kill();
    // Its locks are let go once it has ended, after its tracer.
    ASSERT_TRUE(eventually([&] { return hasEnded(*treeload); }));
    EXPECT_EQ(readFile(said), sql("SELECT id FROM families") + '\n');
    EXPECT_EQ(sql(text::cat("SELECT count(*) FROM packages WHERE name = '", package, "'")), "1");
  }
}

// From its commit until the family's id is out, a signal that would end the run waits, in either journal mode: with a
// write-ahead log, the log of a large run takes seconds to reach the disk after the package is stored; without one,
// the package is stored as the journal goes, and the locks are let go after. The signal then ends the run as it would
// have. Run again, the import is refused with that id.
TEST_F(TreeloadTest, ASignalFromTheCommitOnWaitsUntilTheFamilysIdIsToldInEitherJournalMode) {
  put("a", "a");
  const CoreDumpsOff noCores;
  struct Moment {
    std::string name;
    std::string file;
    std::string call;
    int when;
  };
  const auto signalAt = [&](const Moment& moment, int signal) {
    const std::string package = text::cat(moment.call, moment.when, '-', abbreviated(signal));
    SCOPED_TRACE(text::cat(strsignal(signal), ' ', moment.name));
    const fs::path said = folder / (package + ".said");
    const FileDescriptor output = FileDescriptor::open(said, O_WRONLY | O_CREAT, 0600);
    HeldRun run(command(package, tree), moment.file, moment.call, moment.when, folder / (package + ".trace"),
                output.get());
    const auto treeload = run.held();
    ASSERT_TRUE(treeload) << run.trace();
    // Until its locks are let go, the run keeps every reader out.
    ASSERT_EQ(readFile(said), "");

    ::kill(*treeload, signal);
    ::kill(*treeload, SIGCONT);
    EXPECT_EQ(run.wait(), 128 + signal) << run.trace();
    const std::string family = sql("SELECT id FROM families");
    EXPECT_EQ(readFile(said), family + '\n');
    expectFailure(capture({command(package, tree)}), 1,
                  text::cat("The family already has version 1 of the package '", package, "'. The family's id is ",
                            family, ".\n"));
  };
  const auto signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGRTMIN};

  for (const int signal : signals) {
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    signalAt({"as the log reaches the disk", logPath(), "fdatasync", kCommitsLogSync}, signal);
  }

  ASSERT_EQ(sql("PRAGMA journal_mode = DELETE"), "delete");
  const std::string journal = databasePath.native() + "-journal";
  std::vector<Moment> moments{{"as the journal goes", journal, "unlink", 1}};
  for (const int release : lockReleasesAfterTheJournal()) {
    moments.push_back({"as the locks are let go", databasePath, "fcntl", release});
  }
  ASSERT_GT(moments.size(), 1U);
  for (const Moment& moment : moments) {
    for (const int signal : signals) signalAt(moment, signal);
  }
}

// A stored package is not told as one that failed: its id goes to standard error, with a status of its own.
TEST_F(TreeloadTest, AFamilysIdThatCannotBeWrittenIsToldOnStandardError) {
  put("a", "a");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const FileDescriptor writer(ends[1]);
  const FileDescriptor full = FileDescriptor::open("/dev/full", O_WRONLY);
  for (const auto& [output, package, reason] :
       {std::tuple{full.get(), "full", "No space left on device"}, {writer.get(), "unread", "Broken pipe"}}) {
    const Captured result = capture({.arguments = command(package, tree), .output = output});
    const std::string family = sql("SELECT id FROM families");
    EXPECT_EQ(result.status, 2) << package;
    EXPECT_EQ(result.errors, text::cat("treeload: The package '", package,
                                       "' is stored, but the family's id could not be written to standard output (",
                                       reason, "). The family's id is ", family, ".\n"));
    EXPECT_EQ(sql(text::cat("SELECT count(*) FROM packages WHERE name = '", package, "'")), "1");
  }
}

// A family's id waits for a reader who takes nothing for as long as the reader lives, and answers at once one who reads
// or goes. Once a signal that would end the run has come, it waits for a moment only: the id then goes to standard
// error, as one that cannot be written. Where no descriptor is to spare for hearing of the signal, the run looks for
// one now and then. A signal that its caller has the run ignore, or hold already, asks nothing of it.
TEST_F(TreeloadTest, AFamilysIdThatItsReaderDoesNotTakeGivesWayToASignal) {
  put("a", "a");
  const CoreDumpsOff noCores;
  enum class Reader { Lingers, Reads, Goes };
  struct Row {
    int signal;
    Reader reader;
    bool descriptorToSpare = true;
    /// How the caller has the run take the signal, as env(1) says it.
    std::string caller = "";
  };
  std::vector<Row> rows{{SIGINT, Reader::Lingers},
                        {SIGTERM, Reader::Lingers},
                        {SIGHUP, Reader::Lingers},
                        {SIGQUIT, Reader::Lingers},
                        {SIGUSR1, Reader::Lingers},
                        // Sent by kill(2), not by a write: the run holds it as it holds the others, and ends by it
                        // once the id is out.
                        {SIGPIPE, Reader::Lingers},
                        {SIGPIPE, Reader::Reads},
                        {SIGTERM, Reader::Reads},
                        {SIGTERM, Reader::Lingers, false},
                        {SIGINT, Reader::Reads, true, "--ignore-signal"},
                        {SIGTERM, Reader::Reads, true, "--block-signal"},
                        {0, Reader::Reads},
                        {0, Reader::Goes}};
  // The real-time signals end a program too, and queue: each one read is taken once.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal += 5) rows.push_back({signal, Reader::Lingers});
  for (const auto& [signal, reader, descriptorToSpare, caller] : rows) {
    const std::string package = !caller.empty()           ? caller.substr(2)
                                : signal == 0             ? reader == Reader::Reads ? "read" : "gone"
                                : !descriptorToSpare      ? "no descriptor to spare"
                                : reader == Reader::Reads ? abbreviated(signal) + "-read"
                                                          : abbreviated(signal);
    SCOPED_TRACE(package);
    FullPipe output;
    const fs::path told = folder / (package + ".told");
    const FileDescriptor errors = FileDescriptor::open(told, O_WRONLY | O_CREAT, 0600);
    Words run = command(package, tree);
    if (!descriptorToSpare) {
      run.insert(run.begin(),
                 {"strace", "-qq", "-o", "/dev/null", "-e", "trace=signalfd4", "-e", "inject=signalfd4:error=EMFILE"});
    }
    if (!caller.empty()) run.insert(run.begin(), {"env", caller + '=' + abbreviated(signal)});
    ChildProcess started(
        {.arguments = run, .environment = kTraced, .output = output.writer.get(), .errors = errors.get()});
    output.writer = FileDescriptor();
    // Only the id goes to standard output, and the wait to write it is the run's only poll. Under strace, each call
    // that comes before them is drawn out, as a line to standard error is, and so is the start of strace's own
    // children, which try the kernel before the run begins.
    std::optional<pid_t> treeload;
    const auto waitsToWrite = [&] {
      treeload = descriptorToSpare ? started.pid() : traceeOf(started.pid());
      return treeload &&
             (std::ranges::any_of(threadsWaitingIn(*treeload, SYS_write),
                                  [](const WaitingThread& thread) { return thread.arguments[0] == STDOUT_FILENO; }) ||
              !threadsWaitingIn(*treeload, SYS_poll).empty());
    };
    // A run that ends first has nothing more to say.
    bool waits = false;
    eventually([&] { return (waits = waitsToWrite()) || !started.running(); });
    ASSERT_TRUE(waits) << readFile(told);
    const std::string family = sql("SELECT id FROM families");
    ASSERT_EQ(sql(text::cat("SELECT count(*) FROM packages WHERE name = '", package, "'")), "1") << readFile(told);

    if (signal != 0) ::kill(*treeload, signal);
    if (reader == Reader::Goes) output.reader = FileDescriptor();
    // It waits for its reader beyond the moment that a signal that came would give it.
    if (!caller.empty()) {
      EXPECT_FALSE(eventually([&] { return !started.running(); }, std::chrono::seconds(3)));
    }
    const std::string said = reader == Reader::Reads ? output.readAfterTheFill(family.size() + 1) : "";
    EXPECT_TRUE(eventually([&] { return !started.running(); }, std::chrono::seconds(10)));
    started.stop(SIGKILL);
    const std::string but =
        reader == Reader::Goes ? "Broken pipe" : "a signal came, and its reader took nothing for 2 s";
    // Where the reader takes the id, the signal that came ends the run as the hold ends.
    const bool endsBySignal = reader == Reader::Reads && signal != 0 && caller.empty();
    EXPECT_EQ(started.wait(), endsBySignal ? 128 + signal : reader == Reader::Reads ? 0 : 2);
    EXPECT_EQ(said, reader == Reader::Reads ? family + '\n' : "");
    EXPECT_EQ(readFile(told), reader == Reader::Reads
                                  ? ""
                                  : text::cat("treeload: The package '", package,
                                              "' is stored, but the family's id could not be written to standard "
                                              "output (",
                                              but, "). The family's id is ", family, ".\n"));
  }
}

// A word on a standard error that nobody reads any more fails, and the SIGPIPE of that write waits, held by a library
// from the run's start, as one sent by kill(2) waits: the run does not take it for one, and ends 0 once it has told
// its id. So with a path that is not there, named before the commit, and with the wait of a commit for a reader of a
// repository without a log, told during it.
TEST_F(TreeloadTest, AStandardErrorThatNobodyReadsEndsNoRunThatToldItsId) {
  put("a", "a");
  writeFile(list, "/a\n/missing\n");
  ASSERT_EQ(sql("PRAGMA journal_mode = DELETE"), "delete");
  for (const bool commitWaits : {false, true}) {
    const std::string package = commitWaits ? "waits" : "missing";
    SCOPED_TRACE(package);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath.c_str(), &other), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(other, &sqlite3_close);
    if (commitWaits) {
      ASSERT_EQ(sqlite3_exec(other, "BEGIN; SELECT count(*) FROM roles", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const FileDescriptor errors(ends[1]);
    ASSERT_EQ(::pipe(ends), 0);
    const FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    ChildProcess started(
        {.arguments = commitWaits ? command(package, tree) : command(package, tree, {"--filelist=" + list}),
         .output = writer.get(),
         .errors = errors.get()});
    writer = FileDescriptor();
    if (commitWaits) {
      EXPECT_TRUE(eventually([&] { return !threadsWaitingIn(started.pid(), SYS_clock_nanosleep).empty(); }));
      ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_EQ(started.wait(), 0);
    EXPECT_EQ(reader.readToEnd(), sql(text::cat("SELECT family FROM packages WHERE name = '", package, "'")) + '\n');
  }
}

// A commit whose log the disk does not confirm has stored the package all the same: every program sees it, and a run
// again is refused. So it is told as stored, with the family's id, also where a signal came meanwhile.
TEST_F(TreeloadTest, ACommitThatTheDiskDoesNotConfirmIsToldAsStoredWithTheFamilysId) {
  put("a", "a");
  for (const auto& [signal, package] : {std::pair{0, "unsignalled"}, {SIGTERM, "signalled"}}) {
    SCOPED_TRACE(package);
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    const fs::path said = folder / text::cat(package, ".said");
    const fs::path told = folder / text::cat(package, ".told");
    const FileDescriptor output = FileDescriptor::open(said, O_WRONLY | O_CREAT, 0600);
    const FileDescriptor errors = FileDescriptor::open(told, O_WRONLY | O_CREAT, 0600);
    HeldRun run(command(package, tree), logPath(), "fdatasync", kCommitsLogSync, folder / text::cat(package, ".trace"),
                output.get(), errors.get(), "EIO");
    const auto treeload = run.held();
    ASSERT_TRUE(treeload) << run.trace();
    if (signal != 0) ::kill(*treeload, signal);
    ::kill(*treeload, SIGCONT);

    EXPECT_EQ(run.wait(), signal != 0 ? 128 + signal : 2) << run.trace();
    EXPECT_EQ(readFile(said), "");
    EXPECT_EQ(readFile(told),
              text::cat("treeload: The package '", package,
                        "' is stored, but not yet safe on the disk (disk I/O error). The family's id is ",
                        sql("SELECT id FROM families"), ".\n"));
    EXPECT_EQ(sql(text::cat("SELECT count(*) FROM packages WHERE name = '", package, "'")), "1");
  }
}

// Without a write-ahead log, the commit waits for the readers, and syncs, before the package is stored: a Ctrl-C or a
// SIGTERM meanwhile ends the run at once, which stores nothing, however long the readers would keep it waiting. So does
// one while it says that it waits, to a standard error that nobody reads.
TEST_F(TreeloadTest, ASignalWhileTheCommitWaitsForReadersOfARepositoryWithoutALogEndsTheRun) {
  put("a", "a");
  ASSERT_EQ(sql("PRAGMA journal_mode = DELETE"), "delete");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath.c_str(), &reader), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(reader, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM roles", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const auto& [signal, unread] : {std::pair{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}}) {
    const std::string package = text::cat(sigabbrev_np(signal), unread ? "-unread" : "");
    SCOPED_TRACE(package);
    const fs::path told = folder / (package + ".told");
    FullPipe unreadErrors;
    const FileDescriptor errors =
        unread ? std::move(unreadErrors.writer) : FileDescriptor::open(told, O_WRONLY | O_CREAT, 0600);
    ChildProcess run({.arguments = command(package, tree), .errors = errors.get()});
    ASSERT_TRUE(eventually([&] {
      return unread ? !threadsWaitingIn(run.pid(), SYS_write).empty()
                    : readFile(told).find(": waiting for the program that holds ") != std::string::npos;
    }));
    ::kill(run.pid(), signal);
    EXPECT_TRUE(eventually([&] { return !run.running(); }, std::chrono::seconds(10)));
    run.stop(SIGKILL);
    EXPECT_EQ(run.wait(), 128 + signal);
    EXPECT_EQ(sql(text::cat("SELECT count(*) FROM packages WHERE name = '", package, "'")), "0");
  }
}

// Another program's checkpoint may wait for a reader as long as it likes, holding the lock that a copy of the log
// needs. An import beside both tells its package and ends a few seconds later, saying why the log stays. The import is
// held once its package is stored, so that the other program's checkpoint comes before its own copy.
TEST_F(TreeloadTest, AnImportBesideAReaderAndAnotherCheckpointEndsSoonSayingWhyTheLogStays) {
  fs::resize_file(put("sparse"), 5 * Repo::kLogSizeLimit);
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath.c_str(), &reader), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closing(reader, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM roles", nullptr, nullptr, nullptr), SQLITE_OK);

  const fs::path said = folder / "said";
  const fs::path told = folder / "told";
  const FileDescriptor output = FileDescriptor::open(said, O_WRONLY | O_CREAT, 0600);
  const FileDescriptor errors = FileDescriptor::open(told, O_WRONLY | O_CREAT, 0600);
  HeldRun run(command("base", tree), logPath(), "fdatasync", kCommitsLogSync, folder / "trace", output.get(),
              errors.get());
  const auto treeload = run.held();
  ASSERT_TRUE(treeload) << run.trace();
  // It takes the lock of its copy, and then waits for the reader, holding that lock throughout.
  ChildProcess checkpoint(
      {.arguments = {"sqlite3", "-cmd", ".timeout 60000", databasePath, "PRAGMA wal_checkpoint(RESTART)"}});
  ASSERT_TRUE(eventually([&] { return holdsTheCheckpointLock(checkpoint.pid()); }));
  ::kill(*treeload, SIGCONT);

  ASSERT_TRUE(eventually([&] { return readFile(said) == "1\n"; }));
  const auto stored = std::chrono::steady_clock::now();
  EXPECT_EQ(run.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stored, std::chrono::seconds(10));
  EXPECT_THAT(readFile(told),
              testing::HasSubstr(" MiB, as another program copies it into the database (database is locked)"));
  checkpoint.stop(SIGKILL);
}

}  // namespace
