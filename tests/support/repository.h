// A test's own repository, open in the test's process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/repo.h"

/// The template that holds the schema and its base rows, and nothing that repoupgrade adds.
std::filesystem::path bareRepository();

/// Runs statements and returns their rows as the sqlite3 shell prints them: "1|a\n2|b". NULL is empty.
std::string runSql(Repo* repo, std::string_view statement);

/// Drops every index that a statement made, as a repository of another maker might lack them.
void dropIndexes(Repo* repo);

/// The texts of the statements that the action runs.
std::set<std::string> statementsOf(Repo* repo, const std::function<void()>& action);

/// Those of the statements whose query plan reads a whole table or index, which a lookup by key never should.
std::vector<std::string> scanningStatements(Repo* repo, const std::set<std::string>& statements);

/// How many steps of SQLite's machine the statements that the action runs take: a measure of their work that, unlike
/// time, is the same on every run.
long long stepsOf(Repo* repo, const std::function<void()>& action);

class RepositoryTest : public testing::Test {
 protected:
  /// Opens a copy of the template, and has the library log to a file.
  explicit RepositoryTest(const std::filesystem::path& origin = bareRepository());
  ~RepositoryTest() override;

  std::string sql(std::string_view statement) const { return runSql(repo, statement); }
  /// All that the library has logged so far.
  std::string logged() const;

  TemporaryDirectory folder;
  std::filesystem::path databasePath = folder / "Repository.db";
  std::string errmsg;
  std::unique_ptr<Repo> owner;
  Repo* repo = nullptr;
};

/// The message of the exception that the action throws, if it is of that kind.
template <class Exception = QMRepoException>
std::string thrownBy(const auto& action) {
  try {
    try {
      action();
    } catch (const Exception& error) {
      return error.message();
    }
  } catch (const QMRepoException& other) {
    return "another kind of exception: " + other.message();
  }
  return "nothing was thrown";
}
