#include "libqmrepo/sqlite/transaction.h"

#include <sqlite3.h>

#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

bool inTransaction(Repo* repo) { return !sqlite3_get_autocommit(repo->getRepoData()->repo_); }

}  // namespace

Transaction::Transaction(Repo* repo) : Transaction(repo, std::chrono::milliseconds::zero()) {}

Transaction::Transaction(Repo* repo, std::chrono::milliseconds patience) : repo_(repo), nested_(inTransaction(repo)) {
  using Clock = std::chrono::steady_clock;
  for (const Clock::time_point deadline = Clock::now() + patience;;) {
    try {
      query(repo_, nested_ ? "SAVEPOINT nested;" : "BEGIN IMMEDIATE TRANSACTION;").execute();
      break;
    } catch (const QMRepoException&) {
      if (sqlite3_errcode(repo_->getRepoData()->repo_) != SQLITE_BUSY || Clock::now() >= deadline) throw;
    }
  }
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

ReadSnapshot::ReadSnapshot(Repo* repo) : repo_(repo) { query(repo_, "BEGIN DEFERRED TRANSACTION;").execute(); }

ReadSnapshot::~ReadSnapshot() {
  if (inTransaction(repo_)) sqlite3_exec(repo_->getRepoData()->repo_, "END TRANSACTION;", nullptr, nullptr, nullptr);
}
