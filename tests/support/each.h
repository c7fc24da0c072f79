// For comparing a list of records by one of their fields: `EXPECT_THAT(each(users, &QMUser::name),
// ElementsAre("ann"))`.
#pragma once

#include <functional>
#include <type_traits>
#include <vector>

/// One field, or the result of one getter, of each item.
template <class Item>
auto each(const std::vector<Item>& items, auto field) {
  std::vector<std::decay_t<std::invoke_result_t<decltype(field), const Item&>>> values;
  for (const Item& item : items) values.push_back(std::invoke(field, item));
  return values;
}
