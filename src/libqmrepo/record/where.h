// A WHERE clause that is put together at run time, with the values for its "?" marks. No value ever becomes SQL.
//
//     const auto where = Where("folder = ?", folder).addIf(family != -1, "family = ?", family);
//     query(repo, "SELECT id FROM recipes" + where.sql(), where.values());
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libqmrepo/sqlite/query.h"

/// A text, number, boolean, enumeration or flag set, as it is stored.
template <class Value>
SqlValue toSqlValue(const Value& value) {
  if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
    return std::string(value);
  } else if constexpr (std::is_base_of_v<FlagCollection, Value>) {
    return static_cast<std::int64_t>(value.to_ulong());
  } else {
    return static_cast<std::int64_t>(value);
  }
}

class Where {
 public:
  /// Matches every row.
  Where() = default;
  explicit Where(std::string_view condition, const auto&... values) { add(condition, values...); }

  /// A row has to meet this condition as well.
  Where& add(std::string_view condition, const auto&... values) {
    sql_.append(sql_.empty() ? " WHERE (" : " AND (").append(condition).append(")");
    (values_.push_back(toSqlValue(values)), ...);
    return *this;
  }

  Where& addIf(bool wanted, std::string_view condition, const auto&... values) {
    return wanted ? add(condition, values...) : *this;
  }

  /// The common filter argument: an id, or -1 for any.
  Where& addID(std::string_view column, int id) { return addIf(id != -1, std::string(column) + " = ?", id); }

  /// Empty, or the clause with a blank in front.
  const std::string& sql() const { return sql_; }
  const std::vector<SqlValue>& values() const { return values_; }

 private:
  std::string sql_;
  std::vector<SqlValue> values_;
};
