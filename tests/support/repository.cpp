/*
 * Runs SQL on a test's repository through the library's own SQLite connection, and watches what
 * the library runs there. The statements that statementsOf collects can go to scanningStatements,
 * which has SQLite explain each and looks for scans in the plan. statementsOf and stepsOf both set
 * the connection's one trace callback and clear it afterwards, so neither may run inside the
 * other's action.
 */
#include "support/repository.h"

#include <sqlite3.h>

#include <stdexcept>
#include <vector>

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "support/programs.h"

std::filesystem::path bareRepository() { return buildPath("tests/support/bare.db"); }

std::string runSql(Repo* repo, std::string_view statement) {
  const auto addRow = [](void* rows, int count, char** values, char** /*names*/) {
    std::vector<std::string_view> fields(count);
    for (int i = 0; i < count; ++i) fields[i] = text::orEmpty(values[i]);
    static_cast<std::vector<std::string>*>(rows)->push_back(text::join(fields, "|"));
    return 0;
  };
  sqlite3* connection = repo->getRepoData()->repo_;
  std::vector<std::string> rows;
  // sqlite3_exec runs the statements in turn and stops at the first error; the rows gathered so
  // far are then dropped.
  if (sqlite3_exec(connection, std::string(statement).c_str(), addRow, &rows, nullptr) != SQLITE_OK) {
    throw std::runtime_error(text::cat(sqlite3_errmsg(connection), " in: ", statement));
  }
  return text::join(rows, "\n");
}

void dropIndexes(Repo* repo) {
  // The inner query writes the script that the outer call runs, such as DROP INDEX "a";DROP INDEX
  // "b". Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no sql and cannot be
  // dropped, so they are left out.
  runSql(repo, runSql(repo,
                      "SELECT group_concat('DROP INDEX \"' || name || '\"', ';') FROM sqlite_schema"
                      " WHERE type = 'index' AND sql NOT NULL"));
}

std::set<std::string> statementsOf(Repo* repo, const std::function<void()>& action) {
  std::set<std::string> statements;
  const auto record = [](unsigned, void* into, void*, void* text) {
    // The text has its parameters unexpanded, so runs with different values make one entry.
    static_cast<std::set<std::string>*>(into)->insert(static_cast<const char*>(text));
    return 0;
  };
  sqlite3* connection = repo->getRepoData()->repo_;
  sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, record, &statements);
  action();
  sqlite3_trace_v2(connection, 0, nullptr, nullptr);
  return statements;
}

namespace {

/// Whether a line of the plan reads a whole table or index. Going through the rows of a subquery is no such scan, nor
/// is the one row of a SELECT without a table.
bool scansTable(std::string_view plan) {
  std::set<std::string> subqueries;
  for (const std::string& row : text::split(plan, '\n')) {
    // id|parent|notused|detail
    const std::string_view step = std::string_view(row).substr(row.rfind('|') + 1);
    for (const std::string_view made : {"MATERIALIZE ", "CO-ROUTINE "}) {
      if (step.starts_with(made)) subqueries.emplace(step.substr(made.size()));
    }
    constexpr std::string_view kScan = "SCAN ";
    if (!step.starts_with(kScan)) continue;
    // "SCAN t USING INDEX i" gives t. Without a second space find returns npos, and substr stops
    // at the end.
    const std::string scanned(step.substr(kScan.size(), step.find(' ', kScan.size()) - kScan.size()));
    if (!scanned.starts_with("(subquery") && scanned != "CONSTANT" && !subqueries.contains(scanned)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> scanningStatements(Repo* repo, const std::set<std::string>& statements) {
  std::vector<std::string> scanning;
  for (const std::string& statement : statements) {
    if (scansTable(runSql(repo, "EXPLAIN QUERY PLAN " + statement))) scanning.push_back(statement);
  }
  return scanning;
}

long long stepsOf(Repo* repo, const std::function<void()>& action) {
  sqlite3* connection = repo->getRepoData()->repo_;
  constexpr int kReset = 1;
  // Statements prepared earlier carry counts from earlier runs, which would otherwise be added to
  // the action's.
  for (sqlite3_stmt* kept = sqlite3_next_stmt(connection, nullptr); kept; kept = sqlite3_next_stmt(connection, kept)) {
    sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_VM_STEP, kReset);
  }
  long long steps = 0;
  // Called as a statement finishes. Reading resets the counter, so two runs of 40 steps add 40 +
  // 40, not 40 + 80.
  const auto count = [](unsigned, void* into, void* statement, void*) {
    *static_cast<long long*>(into) +=
        sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, kReset);
    return 0;
  };
  sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, count, &steps);
  action();
  sqlite3_trace_v2(connection, 0, nullptr, nullptr);
  return steps;
}

RepositoryTest::RepositoryTest(const std::filesystem::path& origin) {
  std::filesystem::copy_file(origin, databasePath);
  owner = Repo::open("test", databasePath, errmsg, Patience::Work);
  if (!owner) throw std::runtime_error(errmsg);
  repo = owner.get();
  sql("PRAGMA synchronous = OFF");
  // Made beforehand, so that logged can read it before the library has written anything.
  writeFile(folder / "library.log", "");
  QMLoggerSetTargetFile(folder / "library.log");
}

// The destructor's body runs before the members go, so the library leaves the log file while its
// folder still exists.
RepositoryTest::~RepositoryTest() { QMLoggerSetTargetFile(""); }

std::string RepositoryTest::logged() const { return readFile(folder / "library.log"); }
