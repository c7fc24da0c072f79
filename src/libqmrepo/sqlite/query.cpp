/*
 * Chooses the statement that a query runs on, compiles and runs it, and turns its failure codes
 * into exceptions.
 */
#include "libqmrepo/sqlite/query.h"

#include "libqmrepo/sqlite/repo.h"
#include "libqmrepo/sqlite/transaction.h"

// Called while stmt_ is still being initialised, so it touches only site_ and automatic_, which
// are declared before stmt_.
Stmt& Query::prepare(std::optional<QMLibqmStmtId> id, std::string_view sql) {
  Stmt* cached = id ? &site_.repo->getStaticStmt(*id) : nullptr;
  // A use further up the call stack may still be reading the cached statement's rows.
  const bool useCached = cached && !cached->isStepping();
  Stmt& stmt = useCached ? *cached : automatic_;
  if ((useCached ? stmt.staticPrepare(site_.repo, sql) : stmt.autoPrepare(site_.repo, sql)) < 0) fail(stmt);
  stmt.executeQuery();
  return stmt;
}

void Query::fail(const Stmt& stmt) const { throw QMRepoException(site_.errorPrefix + stmt.buildErrorMessage()); }

void Query::bind(const SqlValue& value) {
  std::visit([this](const auto& held) { bind(held); }, value);
}

void Query::execute() {
  Transaction::demandIntact(site_.repo);
  if (stmt_.executeAction() < 0) fail(stmt_);
}

bool Query::executeUnlessConstrained() {
  Transaction::demandIntact(site_.repo);
  // A violated constraint gives -2, which passes the check below and returns false; -1 is thrown.
  const int result = stmt_.executeQueryMightFail();
  if (result == -1) fail(stmt_);
  return result == 0;
}

int Query::insert() {
  execute();
  return stmt_.getLastRowID();
}
