#include "libqmrepo/sqlite/transaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/text.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

bool inTransaction(Repo* repo) { return !sqlite3_get_autocommit(repo->getRepoData()->repo_); }

/// The value of PRAGMA synchronous at which a commit in WAL mode leaves its sync to the next checkpoint.
constexpr int kSyncAtCheckpoints = 1;

/// Never throws: the setting only matters for what the connection commits next.
void setSynchronous(Repo* repo, int level) {
  sqlite3_exec(repo->getRepoData()->repo_, text::cat("PRAGMA synchronous = ", level).c_str(), nullptr, nullptr,
               nullptr);
}

/// The write-ahead log; null where it is not open.
sqlite3_file* openLog(Repo* repo) {
  sqlite3_file* log = nullptr;
  sqlite3_file_control(repo->getRepoData()->repo_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  return log != nullptr && log->pMethods != nullptr ? log : nullptr;
}

void syncLog(Repo* repo) {
  sqlite3_file* log = openLog(repo);
  if (log == nullptr) throw QMRepoException("The repository's log is not open.");
  if (const int status = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); status != SQLITE_OK) {
    throw QMRepoException(text::cat("The run is stored, but not yet safe on the disk: ", sqlite3_errstr(status)));
  }
}

// SQLite writes the log from its start again once a checkpoint has copied all of it, but shortens the file only
// where it is told to, or when the last connection closes the repository, which the daemons keep open. So a run
// that wrote gigabytes would leave a log of gigabytes beside the database for good.

/// The checkpoint that follows a commit once the log holds so many pages keeps it at about that length, plus the
/// transaction that was last committed. A log a few times longer than that was grown by a large run.
constexpr long long kUsualLengthsOfTheLog = 4;
/// How long the end of a run waits for the readers of what it replaced and for other writers, unless the program's
/// patience is shorter. Neither is a reason to fail the run, which is stored: its log then stays until the end of the
/// next run. Copying is not waiting: a log of gigabytes takes seconds, and so does another program's checkpoint, which
/// copies it for the run and is waited for as long as the program waits for a lock.
constexpr std::chrono::milliseconds kLogShorteningPatience = std::chrono::seconds(2);
/// How long one truncation may keep other writers waiting for the readers that still read the log. Readers of the
/// service last a request; one that lasts longer is waited for in several such holds, with writers let in between.
constexpr std::chrono::milliseconds kLongestWriterHold{100};
/// The pause between two tries. Another program's checkpoint holds its lock without a busy handler to wait in, and a
/// writer that waits for ours polls more often than this, so that it gets in between.
constexpr std::chrono::milliseconds kRetry{10};

using Clock = std::chrono::steady_clock;

long long usualLogSize(Repo* repo) {
  const long long pages = query(repo, "PRAGMA wal_autocheckpoint").value<long long>().value_or(0);
  return kUsualLengthsOfTheLog * pages * query(repo, "PRAGMA page_size").value<long long>().value_or(0);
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
/// writes, reads or checkpoints. SQLITE_BUSY if one is still held once the waits are over.
int emptyLog(RepoData* data, Clock::duration patience) {
  // A copy fails to begin only where another program's checkpoint holds the one lock that a copy needs.
  Clock::duration forOthers{};
  Clock::duration forTheirCopies{};
  bool whole = false;
  int result = copyLog(data->repo_, whole);
  while (result == SQLITE_OK || result == SQLITE_BUSY) {
    const Clock::time_point tried = Clock::now();
    if (whole) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience - forOthers);
      result = truncateLog(data, std::clamp(left, std::chrono::milliseconds(0), kLongestWriterHold));
      if (result != SQLITE_BUSY) return result;
    }
    const bool theyCopy = !whole && result == SQLITE_BUSY;
    Clock::duration& waited = theyCopy ? forTheirCopies : forOthers;
    if (waited >= (theyCopy ? Clock::duration(data->lockWait_->patience()) : patience)) return SQLITE_BUSY;
    std::this_thread::sleep_for(kRetry);
    waited += Clock::now() - tried;
    result = copyLog(data->repo_, whole);
  }
  return result;
}

/// Empties a log that a run has grown; it only says so, once, if it cannot. Readers never wait for it: those that
/// begin once the log is copied read the database alone, and only those that began before are waited for. Writers
/// wait for the truncation alone, as the copy is made first: about a second for each gigabyte that the file gives back.
void shortenLog(Repo* repo) noexcept {
  RepoData* data = repo->getRepoData();
  sqlite3_file* log = openLog(repo);
  sqlite3_int64 size = 0;
  try {
    if (log == nullptr || log->pMethods->xFileSize(log, &size) != SQLITE_OK || size <= usualLogSize(repo)) return;
  } catch (const QMRepoException& error) {
    data->lockWait_->tell(text::cat("The size of the repository's log is not known: ", error.message()));
    return;
  }
  const int result = emptyLog(data, std::min(kLogShorteningPatience, data->lockWait_->patience()));
  if (result == SQLITE_OK) return;
  data->lockWait_->tell(text::cat("The repository's log stays at ", size >> 20,
                                  " MiB, as other programs still read or write what it holds (", sqlite3_errstr(result),
                                  "); the end of the next import shortens it."));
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
    synchronous_ = query(repo, "PRAGMA synchronous").value<int>();
    setSynchronous(repo, kSyncAtCheckpoints);
  }
  try {
    run_.emplace(repo);
  } catch (const QMRepoException&) {
    if (synchronous_) setSynchronous(repo_, *synchronous_);
    throw;
  }
}

WholeRun::~WholeRun() {
  run_.reset();
  if (synchronous_) setSynchronous(repo_, *synchronous_);
}

void WholeRun::commit() {
  run_->commit();
  if (!synchronous_) return;
  syncLog(repo_);
  shortenLog(repo_);
}

ReadSnapshot::ReadSnapshot(Repo* repo) : repo_(repo) { query(repo_, "BEGIN DEFERRED TRANSACTION;").execute(); }

ReadSnapshot::~ReadSnapshot() {
  if (inTransaction(repo_)) sqlite3_exec(repo_->getRepoData()->repo_, "END TRANSACTION;", nullptr, nullptr, nullptr);
}
