#include "libqmrepo/sqlite/transaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

bool inTransaction(Repo* repo) { return !sqlite3_get_autocommit(repo->getRepoData()->repo_); }

/// The value of PRAGMA synchronous at which a commit in WAL mode leaves its sync to the next checkpoint.
constexpr int kSyncAtCheckpoints = 1;
/// The value of PRAGMA wal_autocheckpoint that leaves the log to be copied by hand.
constexpr int kNoCheckpointAtCommits = 0;

/// Never throws: the setting only matters for what the connection commits next.
void setPragma(Repo* repo, std::string_view name, int value) {
  sqlite3_exec(repo->getRepoData()->repo_, text::cat("PRAGMA ", name, " = ", value).c_str(), nullptr, nullptr, nullptr);
}

/// The write-ahead log; null where it is not open.
sqlite3_file* openLog(Repo* repo) {
  sqlite3_file* log = nullptr;
  sqlite3_file_control(repo->getRepoData()->repo_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  return log != nullptr && log->pMethods != nullptr ? log : nullptr;
}

/// Comes after the commit, so whatever fails here leaves the run stored.
void syncLog(Repo* repo) {
  sqlite3_file* log = openLog(repo);
  if (log == nullptr) throw RunNotYetSafe("the repository's log is not open");
  if (const int status = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); status != SQLITE_OK) {
    throw RunNotYetSafe(sqlite3_errstr(status));
  }
}

// SQLite writes the log from its start again once a checkpoint has copied all of it, and the commit that does so cuts
// the file back to the limit that every program sets (repo.h). Until then a run that wrote gigabytes leaves a log of
// gigabytes beside the database, which its own end gives back.

/// How long the end of a run waits in all for the readers of what it replaced, for other writers and for another
/// program's checkpoint, unless the program's patience is shorter. None is a reason to fail the run, which is stored,
/// nor to keep its program from ending: whatever holds the log up, the first commit of any program after it has let go
/// cuts the log back. Copying is not waiting, though a log of gigabytes takes seconds.
constexpr std::chrono::milliseconds kLogShorteningPatience = std::chrono::seconds(5);
/// How long one truncation may keep other writers waiting for the readers that still read the log. Readers of the
/// service last a request; one that lasts longer is waited for in several such holds, with writers let in between.
constexpr std::chrono::milliseconds kLongestWriterHold{100};
/// The pause between two tries. Another program's checkpoint holds its lock without a busy handler to wait in, and a
/// writer that waits for ours polls more often than this, so that it gets in between.
constexpr std::chrono::milliseconds kRetry{10};

using Clock = std::chrono::steady_clock;

/// What keeps the log from being emptied, as the line that says so names it; None where it is an error.
enum class Obstacle { None, AnotherCheckpoint, ReadersOrWriters };

std::string_view named(Obstacle obstacle) {
  return obstacle == Obstacle::AnotherCheckpoint ? "another program copies it into the database"
                                                 : "other programs still read or write what it holds";
}

/// Copies the log into the database without the write lock, so that other writers go on meanwhile. The copy is whole
/// once no reader that began before the run was stored still reads the pages that the run replaced. SQLITE_BUSY while
/// another program copies it.
int copyLog(sqlite3* connection, bool& whole) {
  int frames = 0;
  int copied = 0;
  const int result = sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
  whole = result == SQLITE_OK && copied == frames;
  return result;
}

/// Copies what other writers added since the copy and empties the log, under the write lock. SQLITE_BUSY at once
/// where another program checkpoints, and after `bound` at most where a writer or a reader of the log is still there.
int truncateLog(RepoData* data, std::chrono::milliseconds bound) {
  return data->lockWait_->within(bound, [&] {
    return sqlite3_wal_checkpoint_v2(data->repo_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  });
}

/// Copies the log and empties it, trying again while a lock that it needs is held a moment by another program that
/// writes, reads or checkpoints, for `patience` at most. Says once that it waits, as it begins to. SQLite's result, and
/// what held it up last.
std::pair<int, Obstacle> emptyLog(RepoData* data, Clock::duration patience, const std::function<void(Obstacle)>& wait) {
  Clock::duration waited{};
  Obstacle obstacle = Obstacle::None;
  for (;;) {
    bool whole = false;
    int result = copyLog(data->repo_, whole);
    const Clock::time_point tried = Clock::now();
    if (result == SQLITE_OK && whole) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience - waited);
      result = truncateLog(data, std::clamp(left, std::chrono::milliseconds(0), kLongestWriterHold));
      if (result != SQLITE_BUSY) return {result, Obstacle::None};
    } else if (result != SQLITE_OK && result != SQLITE_BUSY) {
      return {result, Obstacle::None};
    }
    // A copy fails to begin only where another program's checkpoint holds the one lock that a copy needs.
    const Obstacle now = result == SQLITE_BUSY && !whole ? Obstacle::AnotherCheckpoint : Obstacle::ReadersOrWriters;
    if (obstacle == Obstacle::None) wait(now);
    obstacle = now;
    if (waited >= patience) return {SQLITE_BUSY, obstacle};
    std::this_thread::sleep_for(kRetry);
    waited += Clock::now() - tried;
  }
}

/// Empties a log that a run has grown; it says so only if it has to wait, and if it cannot. Readers never wait for it:
/// those that begin once the log is copied read the database alone, and only those that began before are waited for.
/// Writers wait for the truncation alone, as the copy is made first: about a second for each gigabyte that the file
/// gives back.
void shortenLog(Repo* repo) noexcept {
  RepoData* data = repo->getRepoData();
  sqlite3_file* log = openLog(repo);
  sqlite3_int64 size = 0;
  if (log == nullptr || log->pMethods->xFileSize(log, &size) != SQLITE_OK || size <= Repo::kLogSizeLimit) return;
  const auto patience = std::min(kLogShorteningPatience, data->lockWait_->patience());
  const auto [result, obstacle] = emptyLog(data, patience, [&](Obstacle first) {
    data->lockWait_->tell(text::cat("Shortening the repository's log of ", size >> 20, " MiB waits up to ",
                                    spokenDuration(patience), ", as ", named(first), '.'));
  });
  if (result == SQLITE_OK) return;
  if (obstacle == Obstacle::None) {
    data->lockWait_->tell(text::cat("The repository's log stays at ", size >> 20, " MiB: ", sqlite3_errstr(result)));
    return;
  }
  // SQLite says "database is locked" for each. Of another program's checkpoint that is so, since its lock keeps the
  // copy from beginning; of readers and writers it adds nothing, and misleads where a reader keeps the log by what it
  // still reads.
  const bool checkpoint = obstacle == Obstacle::AnotherCheckpoint;
  data->lockWait_->tell(text::cat("The repository's log stays at ", size >> 20, " MiB, as ", named(obstacle),
                                  checkpoint ? text::cat(" (", sqlite3_errstr(result), ')') : "", "; once ",
                                  checkpoint ? "it has" : "they have",
                                  " let go, the next commits of any program shorten it."));
}

}  // namespace

Transaction::Transaction(Repo* repo) : repo_(repo), nested_(inTransaction(repo)) {
  query(repo_, nested_ ? "SAVEPOINT nested;" : "BEGIN IMMEDIATE TRANSACTION;").execute();
  ++repo_->getRepoData()->openGuards_;
}

Transaction::~Transaction() {
  if (committed_) return;
  --repo_->getRepoData()->openGuards_;
  if (!inTransaction(repo_)) return;
  sqlite3_exec(repo_->getRepoData()->repo_, nested_ ? "ROLLBACK TO nested; RELEASE nested;" : "ROLLBACK;", nullptr,
               nullptr, nullptr);
}

void Transaction::commit() {
  query(repo_, nested_ ? "RELEASE nested;" : "END TRANSACTION;").execute();
  committed_ = true;
  --repo_->getRepoData()->openGuards_;
}

void Transaction::demandIntact(Repo* repo) {
  if (repo->getRepoData()->openGuards_ > 0 && !inTransaction(repo)) {
    throw QMRepoException("The transaction was rolled back by an earlier failure.");
  }
}

bool Transaction::refusesWrites(Repo* repo) {
  const RepoData* data = repo->getRepoData();
  return sqlite3_db_readonly(data->repo_, "main") == 1 || (data->openGuards_ > 0 && !inTransaction(repo));
}

WholeRun::WholeRun(Repo* repo) : repo_(repo) {
  // Only a write-ahead log can be synced after its commit. In the other modes, a commit that skipped its sync could
  // leave the file damaged, not just the run lost.
  if (!inTransaction(repo) && query(repo, "PRAGMA journal_mode").value<std::string>() == "wal") {
    settings_ = {query(repo, "PRAGMA synchronous").value<int>().value_or(0),
                 query(repo, "PRAGMA wal_autocheckpoint").value<int>().value_or(0)};
    setPragma(repo, "synchronous", kSyncAtCheckpoints);
    // A checkpoint at the commit would copy the whole run before the program could tell that it is stored.
    setPragma(repo, "wal_autocheckpoint", kNoCheckpointAtCommits);
    // With what others wrote copied first, the run writes the log from its start, so that the first commit of any
    // program after a run that was killed cuts the log back to its limit.
    bool whole = false;
    copyLog(repo->getRepoData()->repo_, whole);
  }
  try {
    run_.emplace(repo);
  } catch (const QMRepoException&) {
    restoreSettings();
    throw;
  }
}

WholeRun::~WholeRun() {
  run_.reset();
  if (stored_) shortenLog(repo_);
  restoreSettings();
}

void WholeRun::commit() {
  run_->commit();
  syncAfterTheCommit();
}

void WholeRun::commit(const HeldSignals& held) {
  repo_->getRepoData()->lockWait_->lettingThrough(held, [&] { run_->commit(); });
  syncAfterTheCommit();
}

void WholeRun::syncAfterTheCommit() {
  if (!settings_) return;
  syncLog(repo_);
  stored_ = true;
}

void WholeRun::restoreSettings() {
  if (!settings_) return;
  setPragma(repo_, "synchronous", settings_->synchronous);
  setPragma(repo_, "wal_autocheckpoint", settings_->autocheckpoint);
}

ReadSnapshot::ReadSnapshot(Repo* repo) : repo_(repo) { query(repo_, "BEGIN DEFERRED TRANSACTION;").execute(); }

ReadSnapshot::~ReadSnapshot() {
  if (inTransaction(repo_)) sqlite3_exec(repo_->getRepoData()->repo_, "END TRANSACTION;", nullptr, nullptr, nullptr);
}
