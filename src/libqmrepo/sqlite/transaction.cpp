#include "libqmrepo/sqlite/transaction.h"

#include <sqlite3.h>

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

void syncLog(Repo* repo) {
  sqlite3_file* log = nullptr;
  sqlite3_file_control(repo->getRepoData()->repo_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (log == nullptr || log->pMethods == nullptr) throw QMRepoException("The repository's log is not open.");
  if (const int status = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); status != SQLITE_OK) {
    throw QMRepoException(text::cat("The run is stored, but not yet safe on the disk: ", sqlite3_errstr(status)));
  }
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
  if (synchronous_) syncLog(repo_);
}

ReadSnapshot::ReadSnapshot(Repo* repo) : repo_(repo) { query(repo_, "BEGIN DEFERRED TRANSACTION;").execute(); }

ReadSnapshot::~ReadSnapshot() {
  if (inTransaction(repo_)) sqlite3_exec(repo_->getRepoData()->repo_, "END TRANSACTION;", nullptr, nullptr, nullptr);
}
