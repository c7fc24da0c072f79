// A repository with one family and one package, for the tests of the catalogue.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <type_traits>
#include <vector>

#include "support/family_builder.h"
#include "support/repository.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct Catalogue : RepositoryTest {
  FamilyBuilder family{repo};
  int base = family.package("base");
};

/// One field, or the result of one getter, of each item.
template <class Item>
auto each(const std::vector<Item>& items, auto field) {
  std::vector<std::decay_t<std::invoke_result_t<decltype(field), const Item&>>> values;
  for (const Item& item : items) values.push_back(std::invoke(field, item));
  return values;
}
