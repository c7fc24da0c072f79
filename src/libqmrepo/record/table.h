// A table's columns and the members that hold them, said once. Its SELECT, INSERT and UPDATE follow from that list,
// so they cannot drift apart. It serves plain structs as well as record classes.
//
//     const Table<QMUser> kUsers{"users", {{"id", &QMUser::id}, {"name", &QMUser::name}}};
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "libqmrepo/record/where.h"
#include "libqmrepo/sqlite/query.h"

template <class Row>
struct Column {
  template <class Field, class Owner>
  Column(std::string_view name, Field Owner::*field)
      : name(name),
        read([field](Stmt& stmt, Row& row) { stmt.collectInto(row.*field); }),
        value([field](const Row& row) { return toSqlValue(row.*field); }) {}

  /// For a field of a member: `{"src_type", &QMDependency::src_, &QMDependencyObject::type}`.
  template <class Field, class Part>
  Column(std::string_view name, Part Row::*part, Field Part::*field)
      : name(name),
        read([part, field](Stmt& stmt, Row& row) { stmt.collectInto(row.*part.*field); }),
        value([part, field](const Row& row) { return toSqlValue(row.*part.*field); }) {}

  std::string_view name;
  std::function<void(Stmt&, Row&)> read;
  std::function<SqlValue(const Row&)> value;
};

/// The texts of a table's statements. The first column is the key, which the database assigns.
struct TableSql {
  TableSql(std::string_view table, const std::vector<std::string_view>& columns);

  std::string name;
  std::string key;
  std::string select;  ///< names each column with its table, so that a join can follow
  std::string insert;
  std::string update;
  std::string remove;
};

template <class Row>
class Table {
 public:
  /// The cache slot of a statement; without one it is compiled for each use.
  using Slot = std::optional<QMLibqmStmtId>;

  Table(std::string_view name, std::vector<Column<Row>> columns) : columns_(std::move(columns)), sql_(name, names()) {}

  const TableSql& sql() const { return sql_; }

  /// Fills the row from the statement's next columns.
  void read(Stmt& stmt, Row& row) const {
    for (const auto& column : columns_) column.read(stmt, row);
  }

  /// Appends the matching rows in key order, each read into a copy of `blank`.
  void select(QuerySite site, Slot slot, const Where& where, std::vector<Row>& rows, const Row& blank = {}) const {
    Query selection(std::move(site), slot, text::cat(sql_.select, where.sql(), " ORDER BY ", sql_.key), where.values());
    while (selection.next()) read(selection.row(), rows.emplace_back(blank));
  }

  bool any(QuerySite site, Slot slot, const Where& where) const {
    return Query(std::move(site), slot, text::cat("SELECT 1 FROM ", sql_.name, where.sql()), where.values()).any();
  }

  // These two are bound and ready to run: `inserting(...).insert()`, `updating(...).execute()`.

  [[nodiscard]] Query inserting(QuerySite site, Slot slot, const Row& row) const {
    return {std::move(site), slot, sql_.insert, valuesAfterKey(row)};
  }

  [[nodiscard]] Query updating(QuerySite site, Slot slot, const Row& row) const {
    return {std::move(site), slot, sql_.update, valuesAfterKey(row), columns_.front().value(row)};
  }

 private:
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> names;
    for (const auto& column : columns_) names.push_back(column.name);
    return names;
  }

  std::vector<SqlValue> valuesAfterKey(const Row& row) const {
    std::vector<SqlValue> values;
    for (std::size_t i = 1; i < columns_.size(); ++i) values.push_back(columns_[i].value(row));
    return values;
  }

  std::vector<Column<Row>> columns_;
  TableSql sql_;
};
