// One prepared SQL statement: the only way to SQLite. Record code uses it through query.h.
//
// Other processes share the database. A step that finds another's write lock waits for it in the connection's busy
// handler, as long as the program waits (lock_wait.h); one that the handler cannot help is tried again here, for about
// a tenth of a second. A failure for a wait that ran out says so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "libqmrepo/flags.h"

class LockWait;
class Repo;
struct sqlite3;
struct sqlite3_stmt;

/// In a failed statement's text, the line after which the statement follows; the reason comes before it. Whoever
/// passes the text on in one line leaves out what follows (build-job does, for a job's status).
inline constexpr std::string_view kStatementHeading = "Full query string:";

/// A failure's text in one line, for a log whose reader takes a line for one message: what led to it and the
/// reason, without the statement.
std::string failureInOneLine(std::string_view text);

class Stmt {
 public:
  /// An automatic statement, for SQL that is built at run time.
  Stmt() = default;
  /// A static statement, which lives in the repository's cache.
  explicit Stmt(int staticid) : stmtStaticId_(staticid) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { handleFree(); }

  /// Both return 0, or -1 if SQLite refuses the text. A static statement is compiled only when its text changes.
  int staticPrepare(Repo* repoin, std::string_view dbsqlstring);
  int autoPrepare(Repo* repoin, std::string_view dbsqlstring);
  /// Bindings stay until they are bound again.
  void clearBinds() {}
  void handleFree();
  void reset();
  /// Whether the statement is between its first row and its reset or last row.
  bool isStepping() const;
  Repo* getRepo() const { return repoOwner_; }

  /// Binds by ":name" or by position from 1; a refusal is thrown. A text is copied, up to its first NUL.
  /// A blob is not copied: it has to live until the last step.
  void bindInteger(const char* paramName, int value);
  void bindInteger(int paramIndex, int value);
  void bindBigInteger(const char* paramName, long long value);
  void bindBigInteger(int paramIndex, long long value);
  void bindText(const char* paramName, std::string_view value);
  void bindText(int paramIndex, std::string_view value);
  void bindBlob(const char* paramName, const void* value, std::size_t size);
  void bindBlob(int paramIndex, const void* value, std::size_t size);
  void bindBit(const char* paramName, int value);
  void bindNull(int paramIndex);

  /// Starts the clocks; the first fetchRow runs the query.
  int executeQuery();
  /// False after the last row. A failing step is thrown, with `errorPrefix` in front of its text.
  bool fetchRow(std::string_view errorPrefix = {});
  /// 0 when the statement has run to its end, else -1.
  int executeAction();
  /// Like executeAction, but a violated constraint gives -2.
  int executeQueryMightFail();

  /// Each collector reads the next column of the current row. NULL reads as 0 or as empty.
  void beginCollection() { collectIndex_ = 0; }
  int collectInteger();
  short collectSmallInteger() { return static_cast<short>(collectInteger()); }
  long long collectBigInteger();
  std::string collectText();
  /// The bytes are SQLite's, and gone with the next step.
  std::string_view collectBytes();
  /// Copies what fits, and returns the column's full size.
  std::size_t collectBlob(char* outbuf, std::size_t buflen);

  /// Reads the next columns into texts, numbers, booleans, enumerations and flag sets.
  void collectInto(auto&... fields) { (collectField(fields), ...); }

  template <class Value>
  Value collect() {
    Value value{};
    collectField(value);
    return value;
  }

  /// The connection's last inserted row id, or -1.
  int getLastRowID(const char* tableName = nullptr);
  static void getIntegerSizes(int& intsize, int& bigintsize);
  static std::string limitRowsSyntax(unsigned int numRows);
  /// The last operation's marker and result code, SQLite's message and the statement's text.
  std::string buildErrorMessage() const;

  static double getTime();
  /// The seconds that it took to reach the first row, and to reach all others.
  double getQueryTime() const { return queryTime_; }
  double getFetchTime() const { return fetchTime_; }

 private:
  template <class Field>
  void collectField(Field& field) {
    if constexpr (std::is_same_v<Field, std::string>) {
      field = collectText();
    } else if constexpr (std::is_base_of_v<FlagCollection, Field>) {
      field.from_ulong(collectBigInteger());
    } else {
      field = static_cast<Field>(collectBigInteger());
    }
  }

  sqlite3* connection() const;
  LockWait& lockWait() const;
  int compile();
  int indexOf(const char* paramName) const;
  void checkBind(int marker, int result);
  void step(const char* operation, int marker);
  int runToEnd(const char* operation, int marker);

  sqlite3_stmt* stmt_ = nullptr;
  Repo* repoOwner_ = nullptr;
  int stmtStaticId_ = 0;
  std::string sqlstring_;
  int err_ = 0;
  int err_lineno_ = 0;
  double queryTime_ = 0;
  double fetchTime_ = 0;
  bool firstFetch_ = true;
  int collectIndex_ = 0;
};

/// Resets a statement when its use ends, which releases its hold on the database.
class StmtCloser {
 public:
  StmtCloser() = default;
  explicit StmtCloser(Stmt& stmtin) : stmt_(&stmtin) {}
  StmtCloser(const StmtCloser&) = delete;
  StmtCloser& operator=(const StmtCloser&) = delete;
  ~StmtCloser() {
    if (stmt_) stmt_->reset();
  }

 private:
  Stmt* stmt_ = nullptr;
};
