// From the service's lists to the shell's own records, and the two ways of finding the one that the user means.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// A text of a response, which is null if the service left it out.
inline std::string textOf(const char* text) { return text ? text : ""; }

/// The items of one of the service's lists.
auto items(const auto& list) {
  const auto count = static_cast<std::size_t>(std::max(list.__size, 0));
  if constexpr (requires { list.item; }) {
    return std::span(list.item, count);
  } else {
    return std::span(list.__ptr, count);
  }
}

/// What `convert` makes of each item, in the service's order.
auto recordsOf(const auto& list, const auto& convert) {
  const auto all = items(list);
  std::vector<decltype(convert(all.front()))> records;
  records.reserve(all.size());
  for (const auto& item : all) records.push_back(convert(item));
  return records;
}

// Both lookups take -1 for no id and an empty text for no name, and return null or a pointer into the list.

/// The first record that has the id or the name: the rule for users, roles and privileges.
template <class Record>
const Record* findByIdOrName(const std::vector<Record>& records, int id, std::string_view name) {
  const auto found = std::ranges::find_if(
      records, [&](const Record& record) { return record.id == id || (!name.empty() && record.name == name); });
  return found == records.end() ? nullptr : &*found;
}

/// The record with the id, or else the only one with the name: the rule for everything whose names may repeat.
template <class Record>
const Record* findByIdOrUniqueName(const std::vector<Record>& records, int id, std::string_view name) {
  if (const auto found = std::ranges::find(records, id, &Record::id); found != records.end()) return &*found;
  if (name.empty() || std::ranges::count(records, name, &Record::name) != 1) return nullptr;
  return &*std::ranges::find(records, name, &Record::name);
}

// The result would outlive the list.
template <class Record>
void findByIdOrName(std::vector<Record>&&, int, std::string_view) = delete;
template <class Record>
void findByIdOrUniqueName(std::vector<Record>&&, int, std::string_view) = delete;
