// One use of a statement: its text, its arguments and its rows.
//
//     query(repo, QM_STMT_getDevices, "SELECT id, name FROM devices WHERE machine = ?", id).appendTo(list, readRow);
//     query(repo, "DELETE FROM devices WHERE machine = ?", id).execute();
//
// With an id the compiled statement is cached; without one it serves this use alone. Every failure is thrown as
// QMRepoException, and the statement is reset however the use ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libqmrepo/exceptions.h"
#include "libqmrepo/libqmrepo.h"
#include "libqmrepo/sqlite/stmt.h"
#include "libqmrepo/sqlite/stmt_ids.h"

/// Where a query runs, and what is put in front of the text of its failure: `query({repo, "exists: "}, ...)`.
struct QuerySite {
  QuerySite(Repo* repo, std::string errorPrefix = {}) : repo(repo), errorPrefix(std::move(errorPrefix)) {}

  Repo* repo;
  std::string errorPrefix;
};

/// An argument that is bound as bytes. They are not copied.
struct Blob {
  std::string_view bytes;
};

/// An argument whose type is known only at run time.
using SqlValue = std::variant<std::int64_t, std::string>;

class Query {
 public:
  Query(QuerySite site, std::optional<QMLibqmStmtId> id, std::string_view sql, const auto&... arguments)
      : site_(std::move(site)), stmt_(prepare(id, sql)), closer_(stmt_) {
    (bind(arguments), ...);
  }

  /// Steps to the next row, whose columns `row()` then collects.
  bool next() { return stmt_.fetchRow(site_.errorPrefix); }
  Stmt& row() { return stmt_; }

  /// Calls `visit(Stmt&)` for each row.
  void forEach(const auto& visit) {
    while (next()) visit(stmt_);
  }

  /// Appends what `read(Stmt&)` makes of each row.
  template <class Item>
  void appendTo(std::vector<Item>& items, const auto& read) {
    while (next()) items.push_back(read(stmt_));
  }

  /// Appends the first column of each row.
  template <class Value>
  void appendTo(std::vector<Value>& values) {
    appendTo(values, std::mem_fn(&Stmt::collect<Value>));
  }

  /// What `read(Stmt&)` makes of each row, as a new list.
  auto all(const auto& read) {
    std::vector<decltype(read(stmt_))> items;
    appendTo(items, read);
    return items;
  }

  /// The first column of each row.
  template <class Value>
  std::vector<Value> column() {
    return all(std::mem_fn(&Stmt::collect<Value>));
  }

  /// What `read(Stmt&)` makes of the first row, if there is one.
  auto first(const auto& read) { return next() ? std::optional(read(stmt_)) : std::nullopt; }

  /// The first column of the first row, if there is one.
  template <class Value>
  std::optional<Value> value() {
    return first(std::mem_fn(&Stmt::collect<Value>));
  }

  /// Reads the first row into the fields. Without a row they stay as they are, and the result is false.
  bool into(auto&... fields) {
    if (!next()) return false;
    stmt_.collectInto(fields...);
    return true;
  }

  bool any() { return next(); }

  /// Runs a statement that yields no rows.
  void execute();
  /// Like execute, but a violated constraint gives false.
  bool executeUnlessConstrained();
  /// Runs an INSERT and returns the new row's id.
  int insert();

 private:
  Stmt& prepare(std::optional<QMLibqmStmtId> id, std::string_view sql);
  [[noreturn]] void fail(const Stmt& stmt) const;

  /// Binds the next "?"; a list binds one for each of its items.
  template <class Argument>
  void bind(const Argument& argument) {
    if constexpr (std::is_convertible_v<const Argument&, std::string_view>) {
      stmt_.bindText(++bound_, argument);
    } else if constexpr (std::ranges::range<Argument>) {
      for (const auto& item : argument) bind(item);
    } else if constexpr (std::is_base_of_v<FlagCollection, Argument>) {
      stmt_.bindBigInteger(++bound_, argument.to_ulong());
    } else {
      stmt_.bindBigInteger(++bound_, static_cast<long long>(argument));
    }
  }
  void bind(const Blob& blob) { stmt_.bindBlob(++bound_, blob.bytes.data(), blob.bytes.size()); }
  void bind(const SqlValue& value);
  /// An absent value is NULL.
  template <class Value>
  void bind(const std::optional<Value>& value) {
    value ? bind(*value) : stmt_.bindNull(++bound_);
  }

  QuerySite site_;
  Stmt automatic_;
  Stmt& stmt_;
  StmtCloser closer_;
  int bound_ = 0;
};

[[nodiscard]] Query query(QuerySite site, QMLibqmStmtId id, std::string_view sql, const auto&... arguments) {
  return {std::move(site), id, sql, arguments...};
}

[[nodiscard]] Query query(QuerySite site, std::string_view sql, const auto&... arguments) {
  return {std::move(site), std::nullopt, sql, arguments...};
}
