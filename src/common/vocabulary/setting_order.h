// The order in which settings are applied. The repository selects by it and the shell lists by it, each with a record
// type of its own.
#pragma once

#include <algorithm>
#include <compare>
#include <string_view>
#include <tuple>
#include <utility>

namespace settingsApplySort {

// The names of the action types.
inline constexpr char SetVariable[] = "Set Variable";
inline constexpr char WriteToFile[] = "Write To File";
inline constexpr char AppendToFile[] = "Append To File";

/// The settings of one action type are applied together, in this order.
enum PhpVariableSection { ENTRYSECSV = 1, ENTRYSECWTF, ENTRYSECATF, ENTRYSECOTHER };

constexpr PhpVariableSection sectionOf(std::string_view actionType) {
  if (actionType == SetVariable) return ENTRYSECSV;
  if (actionType == WriteToFile) return ENTRYSECWTF;
  if (actionType == AppendToFile) return ENTRYSECATF;
  return ENTRYSECOTHER;
}

/// Sorts ids upwards, and after them all values that stand for no scope, which count as equal.
constexpr std::pair<bool, int> scopeOrder(int id) { return {id <= 0, std::max(id, 0)}; }

/// Whether `a` comes before `b`. The settings for one target stand together with the one that wins in front: the
/// narrowest scope, then the highest rank, the greatest name of the last modifier, and the newest record.
template <class Setting>
bool applySettingsSort(const Setting& a, const Setting& b) {
  const auto ascending = [](const Setting& s) {
    return std::tuple(sectionOf(s.typeName()), s.targetName(), scopeOrder(s.scopeMachine()),
                      scopeOrder(s.scopeVirtualRack()), scopeOrder(s.scopeFamily()));
  };
  const auto descending = [](const Setting& s) { return std::tuple(s.rankValue(), s.lastModifiedBy(), s.recordId()); };
  const auto order = ascending(a) <=> ascending(b);
  return std::is_neq(order) ? std::is_lt(order) : descending(a) > descending(b);
}

}  // namespace settingsApplySort
