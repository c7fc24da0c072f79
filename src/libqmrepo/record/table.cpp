#include "libqmrepo/record/table.h"

#include <span>

TableSql::TableSql(std::string_view table, const std::vector<std::string_view>& columns)
    : name(table), key(columns.front()) {
  const auto fields = std::span(columns).subspan(1);
  const std::string marks = libqmrepo_make_bind_format_string(static_cast<int>(fields.size()));
  select = text::cat("SELECT ", name, '.', text::join(columns, text::cat(", ", name, '.')), " FROM ", name);
  insert = text::cat("INSERT INTO ", name, '(', text::join(fields, ","), ") VALUES(", marks, ')');
  update = text::cat("UPDATE ", name, " SET ", text::join(fields, " = ?, "), " = ? WHERE ", key, " = ?");
  remove = text::cat("DELETE FROM ", name, " WHERE ", key, " = ?");
}
