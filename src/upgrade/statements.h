// What an update is, and the statements that updates are made of.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "libqmrepo/exceptions.h"

class Repo;

/// The failure of a step, which the driver reports with the update's description.
struct QMUpdateException : QMRepoException {
  using QMRepoException::QMRepoException;
};

struct UpdateContext {
  /// How messages name the update or one of its halves: "update4242", "update4242Apply".
  std::string name(std::string_view half = {}) const { return text::cat("update", number, half); }

  Repo* repo;
  int number;
};

using Check = std::function<bool(const UpdateContext&)>;
using Step = std::function<void(const UpdateContext&)>;

struct Change {
  Check isApplied;
  /// Runs in a transaction of its own, so a step that fails has nothing to undo.
  Step apply;
  /// These are reorganised after the step.
  std::vector<std::string> alteredTables = {};
};

/// Runs the action, and turns any failure of the repository into that of the update.
auto failingAs(std::string_view prefix, const auto& action) {
  try {
    return action();
  } catch (const QMRepoException& error) {
    throw QMUpdateException(text::cat(prefix, error.message()));
  }
}

void checkAndPush(auto&& record) {
  record.checkInvariants();
  record.pushToDatabase();
}

/// A statement that does not compile is a QMRepoException; one that fails when it runs, a QMUpdateException.
void applyAction(Repo* repo, std::string_view sql);

/// Column names, each with its value as SQL text.
using ColumnList = std::vector<std::pair<std::string, std::string>>;
void updateRow(Repo* repo, std::string_view table, const ColumnList& columns, std::string_view condition);
void insertRow(Repo* repo, std::string_view table, const ColumnList& columns);

/// Whether the query yields a row.
bool checkRow(Repo* repo, std::string_view sql);
/// Whether the tables and columns that the query names exist.
bool checkQuery(Repo* repo, std::string_view sql);

/// Asks the DB2 command line to reorganise the table. Where there is none, this only warns.
void reorgTable(std::string_view table, std::string_view caller);

// The common checks and steps.
Check yieldsRow(std::string sql);
Check compiles(std::string sql);
Check negated(Check check);
Check either(Check first, Check second);
Step running(std::vector<std::string> statements);

/// The statement that creates a table with the key `id` and the columns.
std::string createTable(std::string_view table, std::string_view columns);
