// This program links libqmtiming as well as the repository library, so its log checks also prove that there is one
// logger between the two.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <thread>

#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/transaction.h"
#include "libqmrepo/sqlite/write_bursts.h"
#include "support/programs.h"
#include "support/repository.h"

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

/// What another process would be to us.
class OtherConnection {
 public:
  explicit OtherConnection(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &connection_); }
  ~OtherConnection() { sqlite3_close(connection_); }
  void run(const char* sql) { ASSERT_EQ(sqlite3_exec(connection_, sql, nullptr, nullptr, nullptr), SQLITE_OK); }
  std::string value(const char* sql) {
    std::string value;
    const auto keep = [](void* into, int, char** values, char**) {
      *static_cast<std::string*>(into) = values[0] != nullptr ? values[0] : "";
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(connection_, sql, keep, &value, nullptr), SQLITE_OK);
    return value;
  }
  /// The database file, through which the connection takes its locks on the log.
  sqlite3_file* file() {
    sqlite3_file* file = nullptr;
    sqlite3_file_control(connection_, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    return file;
  }

 private:
  sqlite3* connection_ = nullptr;
};

/// Another program's checkpoint or read, met at chosen moments: from the n-th time that the repository's connection
/// asks for the checkpoint lock, another connection takes it first, and lets it go once the request has failed, or
/// begins a read. SQLite waits for no checkpoint lock, so a request that meets another program's fails at once.
class CheckpointRival {
 public:
  using Clock = std::chrono::steady_clock;

  /// Every database opened from now on opens through this; `rival` takes the lock.
  explicit CheckpointRival(OtherConnection& rival) : rival_(rival) {
    static sqlite3_vfs vfs = [] {
      sqlite3_vfs through = *sqlite3_vfs_find(nullptr);
      through.zName = "checkpoint-rival";
      through.xOpen = &open;
      return through;
    }();
    current_ = this;
    sqlite3_vfs_register(&vfs, 1);
  }
  CheckpointRival(const CheckpointRival&) = delete;
  CheckpointRival& operator=(const CheckpointRival&) = delete;
  ~CheckpointRival() {
    sqlite3_vfs_unregister(sqlite3_vfs_find("checkpoint-rival"));
    current_ = nullptr;
  }

  /// The connection whose requests are counted and met, which must have been opened since.
  void watch(sqlite3* connection) {
    sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &watched_);
    requests_ = 0;
  }
  int requests() const { return requests_; }
  /// Holds the lock for the requests from the `first` on, for `span` from the moment that it comes, since a wait for it
  /// is bounded in time, and how many tries fit into the time depends on how busy the machine is. From 0, holds none.
  void hold(int first, std::chrono::milliseconds span) {
    requests_ = 0;
    heldFrom_ = first;
    span_ = span;
    firstMet_.reset();
  }
  /// Has the rival begin a read, and keep it, as the `request`-th one comes.
  void beginReadAt(int request) {
    requests_ = 0;
    readAt_ = request;
  }
  /// What the last request that met the rival's lock was answered.
  std::optional<int> met() const { return met_; }
  /// When the first request that met it came.
  std::optional<Clock::time_point> firstMet() const { return firstMet_; }

 private:
  /// The lock that one checkpoint at a time holds.
  static constexpr int kCheckpointLock = 1;
  static constexpr int kTaken = SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE;

  static int open(sqlite3_vfs* /*vfs*/, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* system = sqlite3_vfs_find("unix");
    const int result = system->xOpen(system, name, file, flags, outFlags);
    if (result != SQLITE_OK || file->pMethods == nullptr) return result;
    static const sqlite3_io_methods ours = [&] {
      systems_ = file->pMethods;
      sqlite3_io_methods methods = *systems_;
      methods.xShmLock = [](sqlite3_file* file, int offset, int count, int flags) {
        return current_ != nullptr ? current_->lock(file, offset, count, flags)
                                   : systems_->xShmLock(file, offset, count, flags);
      };
      return methods;
    }();
    if (file->pMethods == systems_) file->pMethods = &ours;
    return result;
  }

  int lock(sqlite3_file* file, int offset, int count, int flags) {
    if (file != watched_ || offset != kCheckpointLock || count != 1 || flags != kTaken) {
      return systems_->xShmLock(file, offset, count, flags);
    }
    if (++requests_ == readAt_) rival_.run("BEGIN; SELECT count(*) FROM roles");
    if (heldFrom_ == 0 || requests_ < heldFrom_) return systems_->xShmLock(file, offset, count, flags);
    const auto now = Clock::now();
    if (!firstMet_) firstMet_ = now;
    if (now - *firstMet_ >= span_) return systems_->xShmLock(file, offset, count, flags);
    sqlite3_file* rivals = rival_.file();
    EXPECT_EQ(rivals->pMethods->xShmLock(rivals, kCheckpointLock, 1, kTaken), SQLITE_OK);
    met_ = systems_->xShmLock(file, offset, count, flags);
    rivals->pMethods->xShmLock(rivals, kCheckpointLock, 1, SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE);
    return *met_;
  }

  static inline const sqlite3_io_methods* systems_ = nullptr;
  static inline CheckpointRival* current_ = nullptr;
  OtherConnection& rival_;
  sqlite3_file* watched_ = nullptr;
  int requests_ = 0;
  int heldFrom_ = 0;
  std::chrono::milliseconds span_{};
  std::optional<Clock::time_point> firstMet_;
  int readAt_ = 0;
  std::optional<int> met_;
};

class Database : public RepositoryTest {
 protected:
  void addRole(const char* name) { query(repo, "INSERT INTO roles(name) VALUES(?)", name).execute(); }
  std::string addedRoles() { return sql("SELECT name FROM roles WHERE id > 4"); }
  void patience(std::chrono::milliseconds patience) { repo->getRepoData()->lockWait_->setPatience(patience); }

  static constexpr std::uintmax_t kUsualLog = Repo::kLogSizeLimit;
  /// What a run writes that grows the log beyond its usual length.
  static constexpr int kLongRun = 2 * kUsualLog >> 20;
  std::uintmax_t logSize() const { return std::filesystem::file_size(databasePath.native() + "-wal"); }
  void run(int megabytes) {
    WholeRun whole(repo);
    for (int written = 0; written < megabytes; ++written) addRole(std::string(1 << 20, 'x').c_str());
    whole.commit();
  }
};

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST_F(Database, AProcessHoldsOneRepositoryAndItsHandleDiesWithIt) {
  EXPECT_FALSE(Repo::open("test", "x", errmsg, Patience::Work));
  EXPECT_EQ(errmsg, "open of database  xfailed, a repository is already open");

  void* handle = Repo::CvtRepoToHandle(repo, errmsg);
  EXPECT_EQ(Repo::CvtHandleToRepo(handle, errmsg), repo);
  owner.reset();
  EXPECT_FALSE(Repo::CvtHandleToRepo(handle, errmsg));
  EXPECT_EQ(errmsg, "Unknown handle 16843009 passed to Repo::CvtHandleToRepo");

  EXPECT_FALSE(Repo::open("test", "/no/such/db", errmsg, Patience::Work));
  EXPECT_EQ(errmsg, "open of database  fails: Unable to sqlite3_open database /no/such/db");
  EXPECT_TRUE(Repo::open("test", databasePath, errmsg, Patience::Work));
}

TEST_F(Database, OnlyARepositoryOpensAndNoneIsMade) {
  owner.reset();
  const auto missing = folder / "missing.db";
  const auto text = folder / "passwd";
  writeFile(text, "root:x:0:0:root:/root:/bin/bash\n");
  const auto empty = folder / "empty.db";
  writeFile(empty, "");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {missing, "Unable to sqlite3_open database " + missing.native()},
      {text, text.native() + " is not a repository: file is not a database"},
      {empty, empty.native() + " is not a repository: no such table: versions"},
  };
  for (const auto& [path, reason] : cases) {
    EXPECT_FALSE(Repo::open("test", path, errmsg, Patience::Work));
    EXPECT_EQ(errmsg, "open of database  fails: " + reason);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(std::filesystem::file_size(empty), 0);
  EXPECT_TRUE(Repo::open("test", databasePath, errmsg, Patience::Work)) << "a failed open leaves no repository open";
}

TEST_F(Database, ArgumentsKeepTheirKindAndSize) {
  const std::vector<SqlValue> list{std::int64_t{1} << 40, "it's"};
  EXPECT_EQ(query(repo, "SELECT quote(?) || quote(?) || quote(?) || quote(?) || quote(?)", list, std::string_view(),
                  Blob{}, std::optional<int>())
                .value<std::string>(),
            "1099511627776'it''s'''X''NULL");
}

TEST_F(Database, ACachedStatementSurvivesRecursionAndASchemaChange) {
  const auto roles = [&] { return query(repo, QM_STMT_getAllRoles, "SELECT id FROM roles"); };
  std::size_t pairs = 0;
  roles().forEach([&](Stmt&) { pairs += roles().column<int>().size(); });
  EXPECT_EQ(pairs, 16);

  OtherConnection(databasePath).run("ALTER TABLE roles ADD extra INTEGER");
  EXPECT_EQ(roles().column<int>().size(), 4);
}

TEST_F(Database, FailuresAreThrownAndLoggedRatherThanReadAsTheEndOfTheRows) {
  EXPECT_EQ(thrownBy([&] {
              query({repo, "exists:"}, "SELECT absent").any();
            }),
            "exists: line=313 err=1, \n\tno such column: absent\nFull query string:\n\tSELECT absent\n");
  EXPECT_THAT(thrownBy([&] { query(repo, "SELECT 1", 2).any(); }), HasSubstr(" err=25, "));
  EXPECT_THAT(thrownBy([&] { query(repo, "SELECT abs(-9223372036854775807 - 1)").any(); }), StartsWith(" line=661 "));
  EXPECT_THAT(logged(), HasSubstr("] fetchRow: errcode = 1\n"));
  EXPECT_THAT(logged(), HasSubstr("] Exception: exists: line=313"));
  EXPECT_FALSE(query(repo, "INSERT INTO roles(id) VALUES(1)").executeUnlessConstrained());
}

// What a program waits for is another's write lock, once for each statement: the statement layer's own tries after a
// busy result add nothing to it.
TEST_F(Database, AWriteThatOutlastsTheWaitSaysWhyAndAReadDoesNotWait) {
  patience(std::chrono::milliseconds(200));
  OtherConnection other(databasePath);
  other.run("BEGIN IMMEDIATE");
  EXPECT_THAT(thrownBy([&] { addRole("late"); }),
              StartsWith(" line=612 err=5, \n\tdatabase is locked: the repository is locked by another program's "
                         "write, for longer than 0.2 s\n"));
  const std::string log = logged();
  EXPECT_EQ(count(log, "executeAction: Database is locked by another program, waiting up to 0.2 s...\n"), 1);
  EXPECT_EQ(count(log, ": the repository is locked by another program's write.\n"), 1);
  EXPECT_THAT(log, HasSubstr("executeAction: Database is still busy, tried 100 of 100 time(s)...\n"));
  EXPECT_THAT(log, Not(HasSubstr("released")));
  EXPECT_THAT(log, HasSubstr("executeAction: stepErrCode (!= SQLITE_DONE) = 5\n"));
  EXPECT_EQ(repo->noAutoCommit(errmsg), -1);
  EXPECT_THAT(errmsg, HasSubstr("the repository is locked by another program's write"));
  EXPECT_TRUE(query(repo, "SELECT id FROM roles").any());
}

// A bounded wait lends the connection to SQLite's own wait only for its attempt, however that ends: a later write
// waits as long as the program does, and says why it gave up.
TEST_F(Database, ABoundedWaitLeavesTheProgramsOwnWaitForTheWritesAfterIt) {
  const std::function<int()> attempts[] = {
      [] { return SQLITE_OK; },
      []() -> int { throw QMRepoException("the attempt failed"); },
  };
  patience(std::chrono::milliseconds(200));
  for (const auto& attempt : attempts) {
    try {
      repo->getRepoData()->lockWait_->within(std::chrono::milliseconds(1), attempt);
    } catch (const QMRepoException&) {
    }
    OtherConnection other(databasePath);
    other.run("BEGIN IMMEDIATE");
    EXPECT_THAT(thrownBy([&] { addRole("late"); }),
                HasSubstr("the repository is locked by another program's write, for longer than 0.2 s"));
  }
}

// However it writes, a program outwaits another's write that ends within its patience, which is long.
TEST_F(Database, EveryWriteOutwaitsAnotherProgramsCommit) {
  const std::function<void()> writes[] = {
      [&] { addRole("alone"); },
      [&] { Transaction(repo).commit(); },
      [&] { WriteBursts(repo).enter(); },
  };
  for (const auto& write : writes) {
    OtherConnection other(databasePath);
    other.run("BEGIN IMMEDIATE");
    const std::size_t before = logged().size();
    const std::jthread committing([&] {
      eventually([&] { return logged().find("waiting up to 30 min", before) != std::string::npos; });
      other.run("COMMIT");
    });
    EXPECT_NO_THROW(write());
  }
  EXPECT_EQ(addedRoles(), "alone");
  EXPECT_THAT(logged(), HasSubstr("executeAction: Database lock released after "));
}

TEST_F(Database, AFirstReadOutwaitsAProcessThatIsClosingTheDatabase) {
  owner.reset();
  std::optional<OtherConnection> other(databasePath);
  other->run("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE");
  const std::jthread closing([&] {
    eventually([&] { return logged().find("prepare: Database is locked by another program") != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // Longer than the statement layer's own tries.
    other.reset();
  });
  // The open reads the file to see that it is a repository.
  owner = Repo::open("test", databasePath, errmsg, Patience::Work);
  ASSERT_TRUE(owner) << errmsg;
  EXPECT_TRUE(query(owner.get(), "SELECT id FROM roles").any());
}

TEST_F(Database, OnlyWhatEveryEnclosingGuardCommitsIsStored) {
  Transaction outer(repo);
  addRole("kept");
  {
    Transaction abandoned(repo);
    Transaction inner(repo);
    addRole("dropped");
    inner.commit();
  }
  outer.commit();
  EXPECT_EQ(addedRoles(), "kept");
}

TEST_F(Database, ASnapshotKeepsItsStateWhileAnotherProcessWritesAndEndsWithItsGuard) {
  {
    const ReadSnapshot snapshot(repo);
    EXPECT_EQ(addedRoles(), "");
    OtherConnection(databasePath).run("INSERT INTO roles(name) VALUES('meanwhile')");
    EXPECT_EQ(addedRoles(), "");
  }
  EXPECT_EQ(addedRoles(), "meanwhile");
}

TEST_F(Database, AFailedCommitIsReportedAndStoresNothing) {
  sql("PRAGMA journal_mode = DELETE");  // Here a reader keeps a writer from committing.
  patience(std::chrono::milliseconds(100));
  OtherConnection reader(databasePath);
  ASSERT_EQ(repo->noAutoCommit(errmsg), 0);
  addRole("lost");
  reader.run("BEGIN; SELECT * FROM roles");
  EXPECT_EQ(repo->doCommit(errmsg), -1);
  EXPECT_THAT(errmsg, HasSubstr("database is locked"));
  EXPECT_EQ(addedRoles(), "");
}

TEST_F(Database, NothingIsStoredOfARunThatAFullDiskHasRolledBack) {
  sql("PRAGMA max_page_count = " + sql("PRAGMA page_count"));
  ASSERT_EQ(repo->noAutoCommit(errmsg), 0);
  addRole("before");
  EXPECT_THAT(thrownBy([&] { addRole(std::string(1 << 20, 'x').c_str()); }), HasSubstr("disk is full"));
  EXPECT_THAT(thrownBy([&] { addRole("after"); }), HasSubstr("rolled back"));
  EXPECT_THAT(thrownBy([&] { const Transaction inner(repo); }), HasSubstr("rolled back"));
  EXPECT_EQ(repo->doCommit(errmsg), -1);
  addRole("next");
  EXPECT_EQ(addedRoles(), "next");
}

TEST_F(Database, DeletingTheRepositoryCommitsItsRun) {
  repo->noAutoCommit(errmsg);
  addRole("kept");
  owner.reset();
  owner = Repo::open("test", databasePath, errmsg, Patience::Work);
  repo = owner.get();
  EXPECT_EQ(addedRoles(), "kept");
}

// A run that grows the log leaves it short, so that it takes no disk after its end: at once, or, where a reader still
// reads what the run replaced, at the next commits once the reader has ended. Neither the reader nor the run waits for
// it long, and the run says why the log stays.
TEST_F(Database, ARunThatGrowsTheLogLeavesItShortOnceNoReaderNeedsWhatItHeld) {
  run(kLongRun);
  EXPECT_LE(logSize(), kUsualLog);

  patience(std::chrono::milliseconds(200));
  OtherConnection reader(databasePath);
  reader.run("BEGIN");
  const std::string before = reader.value("SELECT count(*) FROM roles");
  run(kLongRun);
  EXPECT_EQ(reader.value("SELECT count(*) FROM roles"), before);
  EXPECT_GT(logSize(), kUsualLog);
  EXPECT_EQ(count(logged(), "Shortening the repository's log"), 1);
  EXPECT_EQ(count(logged(), "The repository's log stays at"), 1);
  EXPECT_THAT(logged(), testing::ContainsRegex("] Shortening the repository's log of [0-9]+ MiB waits up to 0.2 s, as "
                                               "other programs still read or write what it holds.\n"));
  EXPECT_THAT(logged(),
              testing::ContainsRegex("] The repository's log stays at [0-9]+ MiB, as other programs still read "
                                     "or write what it holds; once they have let go, the "
                                     "next commits of any program shorten it.\n"));
  EXPECT_EQ(sql("SELECT count(*) FROM roles WHERE id > 4"), std::to_string(2 * kLongRun));

  reader.run("COMMIT");
  addRole("copies the log");
  addRole("writes it from its start");
  EXPECT_LE(logSize(), kUsualLog);
}

/// Another program beside the repository, which checkpoints or reads as the end of a run needs the log.
class AnotherProgram : public Database {
 protected:
  AnotherProgram() {
    rival.run("SELECT count(*) FROM roles");  // It opens the log, whose locks it takes.
    owner.reset();
    owner = Repo::open("test", databasePath, errmsg, Patience::Work);
    repo = owner.get();
    checkpoint.watch(repo->getRepoData()->repo_);
    run(kLongRun);
    EXPECT_LE(logSize(), kUsualLog);
    // The last checkpoint of a run is the one that empties the log, and the copy before it the first of its end.
    lastOfARun = checkpoint.requests();
  }

  OtherConnection rival{databasePath};
  CheckpointRival checkpoint{rival};
  int lastOfARun = 0;
};

// Each program's commit copies a long log, as the end of a run does, so another program that writes beside an import
// meets it there. A copy that ends within the run's wait is waited for: what it copies is copied for the run.
TEST_F(AnotherProgram, CheckpointingAsARunEmptiesTheLogCopiesItForTheRun) {
  // Half the run's wait, from when the run's end first meets it.
  checkpoint.hold(lastOfARun, std::chrono::milliseconds(2500));
  run(kLongRun);
  EXPECT_EQ(checkpoint.met(), SQLITE_BUSY);
  EXPECT_LE(logSize(), kUsualLog);
  EXPECT_THAT(logged(), Not(HasSubstr("log stays")));
  EXPECT_EQ(sql("SELECT count(*) FROM roles WHERE id > 4"), std::to_string(2 * kLongRun));
}

// Another program's checkpoint may wait for a reader as long as its own patience. The run's end waits for it a few
// seconds, not for as long as the program waits for a lock, and leaves the log to the commits after it.
TEST_F(AnotherProgram, ACheckpointThatOutlastsTheWaitLeavesTheLogToTheNextCommits) {
  checkpoint.hold(lastOfARun, std::chrono::seconds(60));
  run(kLongRun);
  // The wait begins as the run's end first meets the checkpoint, once the run is written, which takes a while on a busy
  // machine.
  ASSERT_TRUE(checkpoint.firstMet());
  EXPECT_LT(CheckpointRival::Clock::now() - *checkpoint.firstMet(), std::chrono::seconds(15));
  EXPECT_GT(logSize(), kUsualLog);
  EXPECT_EQ(count(logged(), " MiB waits up to 5 s, as "), 1);
  EXPECT_THAT(logged(), HasSubstr(" MiB, as another program copies it into the database (database is locked); once "
                                  "it has let go, the next commits of any program shorten it.\n"));

  checkpoint.hold(0, {});
  addRole("copies the log");
  addRole("writes it from its start");
  EXPECT_LE(logSize(), kUsualLog);
}

// A reader that begins before the log is copied reads it, and only its end lets the log go: the run's end holds
// writers for a moment at a time while it waits, and gives up.
TEST_F(AnotherProgram, ReadingWhileARunEndsReadsTheRunWholeAndKeepsTheLogUntilTheReadEnds) {
  patience(std::chrono::milliseconds(200));
  checkpoint.beginReadAt(lastOfARun - 1);
  run(kLongRun);
  EXPECT_EQ(rival.value("SELECT count(*) FROM roles WHERE id > 4"), std::to_string(2 * kLongRun));
  EXPECT_GT(logSize(), kUsualLog);
  EXPECT_EQ(count(logged(), "The repository's log stays at"), 1);

  rival.run("COMMIT");
  addRole("writes the log from its start");
  EXPECT_LE(logSize(), kUsualLog);
}

TEST_F(Database, ObfuscationTurnsPrintableCharactersOnly) {
  EXPECT_EQ(repo->encrypt("Hello, ~\xE9"), "w6==@[ O\xE9");
  EXPECT_EQ(repo->decrypt("w6==@[ O\xE9"), "Hello, ~\xE9");
}

TEST(Flags, NumbersOutOfRangeAreRefusedButStoredBitsAreKept) {
  FlagCollection flags(3, 1);
  EXPECT_EQ(flags.to_ulong(), 2);
  flags.from_ulong(0xF0);
  EXPECT_EQ(flags.set(3).to_ulong(), 0xF8);
  EXPECT_EQ(thrownBy<QMRangeException>([&] { flags.reset(4); }), "Cannot unset flag value 4 - max allowed is 3");
  EXPECT_EQ(thrownBy<QMRangeException>([&] { flags.isSet(-1); }), "Cannot check flag value -1 - max allowed is 3");
}

}  // namespace
