/*
 * Builds and runs the SQL that updates are made of. Writes go through applyAction and checks
 * through checkRow or checkQuery, all at once on the repository. The functions from yieldsRow to
 * running execute nothing themselves: they return closures that own their SQL and call the former
 * when given an UpdateContext.
 */
#include "upgrade/statements.h"

#include <iostream>

#include "common/paths.h"
#include "common/process.h"
#include "libqmcgen/safe_string.h"
#include "libqmrepo/sqlite/query.h"

namespace {

/// The names and the values, each as a list in parentheses.
std::pair<std::string, std::string> listsOf(const ColumnList& columns) {
  std::vector<std::string> names;
  std::vector<std::string> values;
  for (const auto& [name, value] : columns) {
    names.push_back(name);
    values.push_back(value);
  }
  return {text::cat('(', text::join(names, ","), ')'), text::cat('(', text::join(values, ","), ')')};
}

}  // namespace

void applyAction(Repo* repo, std::string_view sql) {
  auto action = query({repo, "applyAction: "}, sql);
  failingAs("", [&] { action.execute(); });
}

// Columns {a, 1} and {b, 'x'} give "UPDATE t SET (a,b) = (1,'x')". Values are pasted in as SQL, so
// text must bring its own quotes. An empty condition updates every row.
void updateRow(Repo* repo, std::string_view table, const ColumnList& columns, std::string_view condition) {
  const auto [names, values] = listsOf(columns);
  applyAction(
      repo, text::cat("UPDATE ", table, " SET ", names, " = ", values, condition.empty() ? "" : " WHERE ", condition));
}

void insertRow(Repo* repo, std::string_view table, const ColumnList& columns) {
  const auto [names, values] = listsOf(columns);
  applyAction(repo, text::cat("INSERT INTO ", table, " ", names, " VALUES ", values));
}

bool checkRow(Repo* repo, std::string_view sql) { return query({repo, "checkRow: "}, sql).any(); }

bool checkQuery(Repo* repo, std::string_view sql) {
  Stmt stmt;
  // Preparing resolves table and column names without running the query, so the rows do not
  // matter.
  if (stmt.autoPrepare(repo, sql) == 0) return true;
  // SQLite has no result code of its own for a missing table or column.
  const std::string error = stmt.buildErrorMessage();
  // Other errors, such as bad syntax, are thrown, so that they do not pass for a missing table.
  if (error.find("\tno such ") != std::string::npos) return false;
  throw QMRepoException("checkQuery: " + error);
}

void reorgTable(std::string_view table, std::string_view caller) {
  // DB2 keeps a connection for the shell that made it, so both commands need the same one.
  const std::string db2 = escapeAndWrapSingleQuote(paths::installed("home/qmrepo/sqllib/bin/db2"));
  // The shell returns the status of its last command, the reorg; a failed connect is not reported
  // separately.
  const int status =
      run({.arguments = {"/bin/sh", "-c", text::cat(db2, " connect to qmrepo;", db2, " reorg table ", table)}});
  if (status != 0)
    std::cerr << "Warning: reorg command exited with status code " << status << " in " << caller << ".\n";
}

Check yieldsRow(std::string sql) {
  return [sql = std::move(sql)](const UpdateContext& context) { return checkRow(context.repo, sql); };
}

Check compiles(std::string sql) {
  return [sql = std::move(sql)](const UpdateContext& context) { return checkQuery(context.repo, sql); };
}

Check negated(Check check) { return std::not_fn(std::move(check)); }

Check either(Check first, Check second) {
  return [first = std::move(first), second = std::move(second)](const UpdateContext& context) {
    // The second check is not run when the first holds.
    return first(context) || second(context);
  };
}

Step running(std::vector<std::string> statements) {
  return [statements = std::move(statements)](const UpdateContext& context) {
    // Statements run in list order, and the first that throws stops the rest.
    for (const auto& statement : statements) applyAction(context.repo, statement);
  };
}

std::string createTable(std::string_view table, std::string_view columns) {
  // The columns follow a comma, so they must not be empty. Table constraints may stand at their
  // end.
  return text::cat("CREATE TABLE ", table, " (id INTEGER PRIMARY KEY AUTOINCREMENT, ", columns, ")");
}
