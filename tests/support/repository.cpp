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
  if (sqlite3_exec(connection, std::string(statement).c_str(), addRow, &rows, nullptr) != SQLITE_OK) {
    throw std::runtime_error(text::cat(sqlite3_errmsg(connection), " in: ", statement));
  }
  return text::join(rows, "\n");
}

std::set<std::string> statementsOf(Repo* repo, const std::function<void()>& action) {
  std::set<std::string> statements;
  const auto record = [](unsigned, void* into, void*, void* text) {
    static_cast<std::set<std::string>*>(into)->insert(static_cast<const char*>(text));
    return 0;
  };
  sqlite3* connection = repo->getRepoData()->repo_;
  sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, record, &statements);
  action();
  sqlite3_trace_v2(connection, 0, nullptr, nullptr);
  return statements;
}

std::vector<std::string> scanningStatements(Repo* repo, const std::set<std::string>& statements) {
  std::vector<std::string> scanning;
  for (const std::string& statement : statements) {
    if (runSql(repo, "EXPLAIN QUERY PLAN " + statement).find("SCAN") != std::string::npos) {
      scanning.push_back(statement);
    }
  }
  return scanning;
}

RepositoryTest::RepositoryTest(const std::filesystem::path& origin) {
  std::filesystem::copy_file(origin, databasePath);
  owner = Repo::open("test", databasePath, errmsg);
  if (!owner) throw std::runtime_error(errmsg);
  repo = owner.get();
  sql("PRAGMA synchronous = OFF");
  writeFile(folder / "library.log", "");
  QMLoggerSetTargetFile(folder / "library.log");
}

RepositoryTest::~RepositoryTest() { QMLoggerSetTargetFile(""); }

std::string RepositoryTest::logged() const { return readFile(folder / "library.log"); }
