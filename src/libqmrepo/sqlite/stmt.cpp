/*
 * Compiles SQL, binds its arguments, steps through its rows and reads their columns, keeping the
 * last result code and marker for buildErrorMessage. A statement is prepared first, then bound,
 * then stepped by fetchRow, or by executeAction or executeQueryMightFail if it yields no rows.
 * Compiling and stepping share retryingWhileBusy, so both need a repository whose LockWait is
 * present. Binding and fetching throw on failure, while SQLite's refusal to compile or execute
 * comes back as a negative result. Collectors move collectIndex_ on by one column, and each
 * fetchRow sets it back to 0.
 */
#include "libqmrepo/sqlite/stmt.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/repo.h"

namespace {

/// The tries after a busy result that the connection's busy handler was not asked about, or gave up on (lock_wait.h).
constexpr std::chrono::microseconds sqlitedbLockSleepTime{1000};
constexpr int sqlitedbLockMaxRetires = 100;

/// What an error text shows as "line=", to tell which operation failed.
enum Marker {
  kAutoPrepare = 313,
  kFirstPrepare = 343,
  kChangedPrepare = 359,
  kIntegerByName = 427,
  kIntegerByPosition = 440,
  kBigIntegerByName = 450,
  kBigIntegerByPosition = 463,
  kTextByName = 475,
  kTextByPosition = 490,
  kBlob = 504,
  kBit = 518,
  kExecuteQueryMightFail = 563,
  kExecuteAction = 612,
  kFetchRow = 661,
  kLastRowId = 762,
};

// These are primary result codes. An extended one such as SQLITE_BUSY_SNAPSHOT would match neither
// and would not be retried.
bool isBusy(int result) { return result == SQLITE_BUSY || result == SQLITE_LOCKED; }

/// The busy handler's wait is spent once, over all the tries: once it has run out, each further try fails at once.
int retryingWhileBusy(LockWait& wait, const char* operation, const auto& attempt) {
  wait.begin(operation);
  int result = attempt();
  if (isBusy(result)) {
    const auto log = [&](const char* state, int count) {
      QMLoggerLogmsg(
          text::cat(operation, ": Database ", state, ' ', count, " of ", sqlitedbLockMaxRetires, " time(s)..."));
    };
    // The attempt above counts as the first, so at most 99 sleeps of 1 ms follow, which makes 100
    // tries.
    int count = 1;
    log("is busy, retrying", count);
    while (isBusy(result) && count < sqlitedbLockMaxRetires) {
      std::this_thread::sleep_for(sqlitedbLockSleepTime);
      ++count;
      result = attempt();
    }
    log(isBusy(result) ? "is still busy, tried" : "lock released, retried", count);
  }
  wait.end(result);
  return result;
}

int bindCopyOfText(sqlite3_stmt* stmt, int index, std::string_view value) {
  // Without a NUL, find gives npos and the whole text stays; "ab", NUL, "cd" is bound as the two
  // bytes "ab".
  value = value.substr(0, value.find('\0'));
  // SQLite takes a null pointer for NULL.
  return sqlite3_bind_text64(stmt, index, value.empty() ? "" : value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

}  // namespace

int Stmt::staticPrepare(Repo* repoin, std::string_view dbsqlstring) {
  err_ = SQLITE_OK;
  // An unchanged text keeps the compiled statement and its old bindings. After a failed compile
  // stmt_ is null, so the same text is compiled again.
  if (stmt_ && sqlstring_ == dbsqlstring) return 0;
  repoOwner_ = repoin;
  sqlstring_ = dbsqlstring;
  // Has to come before compile, which frees stmt_ and with it the difference between a first and a
  // changed text.
  err_lineno_ = stmt_ ? kChangedPrepare : kFirstPrepare;
  if (stmtStaticId_ == 0) {
    throw QMRepoException(text::cat("Error: staticPrepare  has zero stmtStaticId_ for query",
                                    stmt_ ? " after first: " : ": ", sqlstring_));
  }
  return compile();
}

// Compiles on every call, even for the same text, and throws for a statement that was made with a
// static id.
int Stmt::autoPrepare(Repo* repoin, std::string_view dbsqlstring) {
  repoOwner_ = repoin;
  sqlstring_ = dbsqlstring;
  err_lineno_ = kAutoPrepare;
  if (stmtStaticId_ != 0) {
    throw QMRepoException(
        text::cat("Error: autoPrepare  has stmtStaticId_ ", stmtStaticId_, " for query: ", sqlstring_));
  }
  return compile();
}

int Stmt::compile() {
  // The old statement goes first, because sqlite3_prepare_v2 overwrites stmt_ and its pointer
  // would be lost.
  handleFree();
  err_ = retryingWhileBusy(lockWait(), "prepare",
                           [&] { return sqlite3_prepare_v2(connection(), sqlstring_.c_str(), -1, &stmt_, nullptr); });
  return err_ == SQLITE_OK ? 0 : -1;
}

sqlite3* Stmt::connection() const { return repoOwner_ ? repoOwner_->getRepoData()->repo_ : nullptr; }

// Dereferences both the owner and the optional, so it may be called only after a prepare has set
// repoOwner_, and while the connection is open.
LockWait& Stmt::lockWait() const { return *repoOwner_->getRepoData()->lockWait_; }

// stmt_ is null afterwards, so a second call does nothing: sqlite3_finalize accepts null.
void Stmt::handleFree() { sqlite3_finalize(std::exchange(stmt_, nullptr)); }

// Bindings survive this. The result is not needed: it repeats the failure of the last step, which
// err_ already holds.
void Stmt::reset() { sqlite3_reset(stmt_); }

bool Stmt::isStepping() const { return sqlite3_stmt_busy(stmt_); }

// An unknown name gives 0. Positions start at 1, so SQLite refuses the bind that follows and
// checkBind throws.
int Stmt::indexOf(const char* paramName) const { return sqlite3_bind_parameter_index(stmt_, paramName); }

void Stmt::checkBind(int marker, int result) {
  err_lineno_ = marker;
  err_ = result;
  if (err_ != SQLITE_OK) throw QMRepoException(buildErrorMessage());
}

void Stmt::bindInteger(const char* paramName, int value) {
  checkBind(kIntegerByName, sqlite3_bind_int(stmt_, indexOf(paramName), value));
}

void Stmt::bindInteger(int paramIndex, int value) {
  checkBind(kIntegerByPosition, sqlite3_bind_int(stmt_, paramIndex, value));
}

void Stmt::bindBigInteger(const char* paramName, long long value) {
  checkBind(kBigIntegerByName, sqlite3_bind_int64(stmt_, indexOf(paramName), value));
}

void Stmt::bindBigInteger(int paramIndex, long long value) {
  checkBind(kBigIntegerByPosition, sqlite3_bind_int64(stmt_, paramIndex, value));
}

void Stmt::bindText(const char* paramName, std::string_view value) {
  checkBind(kTextByName, bindCopyOfText(stmt_, indexOf(paramName), value));
}

void Stmt::bindText(int paramIndex, std::string_view value) {
  checkBind(kTextByPosition, bindCopyOfText(stmt_, paramIndex, value));
}

void Stmt::bindBlob(const char* paramName, const void* value, std::size_t size) {
  bindBlob(indexOf(paramName), value, size);
}

void Stmt::bindBlob(int paramIndex, const void* value, std::size_t size) {
  // An empty value may come with a null pointer, which sqlite3_bind_blob64 would store as NULL;
  // the zeroblob keeps it a blob of length 0.
  checkBind(kBlob, size == 0 ? sqlite3_bind_zeroblob(stmt_, paramIndex, 0)
                             : sqlite3_bind_blob64(stmt_, paramIndex, value, size, SQLITE_STATIC));
}

void Stmt::bindBit(const char* paramName, int value) {
  checkBind(kBit, sqlite3_bind_int(stmt_, indexOf(paramName), value));
}

void Stmt::bindNull(int paramIndex) { checkBind(kIntegerByPosition, sqlite3_bind_null(stmt_, paramIndex)); }

void Stmt::step(const char* operation, int marker) {
  err_lineno_ = marker;
  err_ = retryingWhileBusy(lockWait(), operation, [&] { return sqlite3_step(stmt_); });
}

// Makes a single step, which is enough for a statement without rows. One that yields a row ends in
// SQLITE_ROW and gives -1 too.
int Stmt::runToEnd(const char* operation, int marker) {
  const double start = getTime();
  step(operation, marker);
  queryTime_ = getTime() - start;
  if (err_ == SQLITE_DONE) return 0;
  QMLoggerLogmsg(text::cat(operation, ": stepErrCode (!= SQLITE_DONE) = ", err_));
  return -1;
}

// A cached statement still has the times of its previous use, so they are cleared before the first
// fetchRow.
int Stmt::executeQuery() {
  queryTime_ = fetchTime_ = 0;
  firstFetch_ = true;
  return 0;
}

// Stop at the first false: another step after SQLITE_DONE makes SQLite run the statement from its
// start again.
bool Stmt::fetchRow(std::string_view errorPrefix) {
  const double start = getTime();
  step("fetchRow", kFetchRow);
  const double elapsed = getTime() - start;
  // SQLite does the work of finding the first row in the first step, so that step counts as query
  // time and later ones as fetch time.
  if (std::exchange(firstFetch_, false)) {
    queryTime_ = elapsed;
  } else {
    fetchTime_ += elapsed;
  }
  beginCollection();

  if (err_ != SQLITE_ROW && err_ != SQLITE_DONE) {
    QMLoggerLogmsg(text::cat("fetchRow: errcode = ", err_));
    throw QMRepoException(text::cat(errorPrefix, buildErrorMessage()));
  }
  return err_ == SQLITE_ROW;
}

int Stmt::executeAction() { return runToEnd("executeAction", kExecuteAction); }

int Stmt::executeQueryMightFail() {
  executeQuery();
  const int result = runToEnd("executeQueryMightFail", kExecuteQueryMightFail);
  // runToEnd has already logged the violation and returned -1; err_ tells it apart from other
  // failures.
  return err_ == SQLITE_CONSTRAINT ? -2 : result;
}

int Stmt::collectInteger() { return sqlite3_column_int(stmt_, collectIndex_++); }

long long Stmt::collectBigInteger() { return sqlite3_column_int64(stmt_, collectIndex_++); }

std::string Stmt::collectText() {
  return std::string(text::orEmpty(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, collectIndex_++))));
}

std::string_view Stmt::collectBytes() {
  // The index stays put here and moves on in the next line, since both calls have to read the same
  // column.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, collectIndex_));
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, collectIndex_++))};
}

std::size_t Stmt::collectBlob(char* outbuf, std::size_t buflen) {
  const std::string_view bytes = collectBytes();
  // For a column of 10 bytes and a buflen of 4, this copies 4 and the result is 10. No NUL is
  // added.
  bytes.copy(outbuf, buflen);
  return bytes.size();
}

// Call it right after the insert, since any other insert on the connection replaces the id. Before
// the first insert SQLite gives 0, which becomes -1.
int Stmt::getLastRowID(const char* /*tableName*/) {
  err_lineno_ = kLastRowId;
  const auto id = static_cast<int>(sqlite3_last_insert_rowid(connection()));
  return id > 0 ? id : -1;
}

void Stmt::getIntegerSizes(int& intsize, int& bigintsize) {
  intsize = sizeof(int);
  bigintsize = sizeof(long long);
}

std::string Stmt::limitRowsSyntax(unsigned int numRows) { return text::cat(" LIMIT ", numRows, ' '); }

std::string failureInOneLine(std::string_view text) {
  // Without the heading, find gives npos and the whole text is kept. " line=661 err=5,
  // \n\tdatabase is locked\nFull query string:..." becomes " line=661 err=5, database is locked".
  const auto reason = text.substr(0, text.find(text::cat('\n', kStatementHeading)));
  return text::replaceAll(text::trim(reason, "\n"), "\n\t", "");
}

std::string Stmt::buildErrorMessage() const {
  // The test of repoOwner_ has to precede lockWait(), which dereferences it. The cause is added
  // only to a busy result whose wait ran out.
  const bool waitRanOut = isBusy(err_) && repoOwner_ && lockWait().ranOut();
  return text::cat(" line=", err_lineno_, " err=", err_, ", \n\t", sqlite3_errmsg(connection()),
                   waitRanOut ? ": " + lockWait().cause() : "", "\n", kStatementHeading, "\n\t",
                   repoOwner_ ? sqlstring_ : "<No Query String>", '\n');
}

double Stmt::getTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
