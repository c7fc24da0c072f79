#include "tools/velka/velka.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

namespace {

using Packages = std::span<QMVelka>;

constexpr int kSuccess = 1;
constexpr int kFailure = -1;
constexpr int kGrowth = 64;

int refuse(const char* helper, const char* why = "expected input is null") {
  std::fprintf(stderr, "%s: %s\n", helper, why);
  return kFailure;
}

Packages packagesOf(const VelkaList* list) { return {static_cast<QMVelka*>(list->items), std::size_t(list->count)}; }

void growExclusions(VelkaList& list) {
  auto* old = static_cast<QMExclusion*>(list.items);
  if (!old) list.allocated = list.count = 0;
  auto* larger = new QMExclusion[list.allocated + kGrowth];
  std::move(old, old + list.allocated, larger);
  delete[] old;
  list.items = larger;
  list.allocated += kGrowth;
}

/// Visits each run of neighbours with one name. Packages without a name belong to none.
void forEachRun(Packages packages, const auto& visit) {
  for (auto first = packages.begin(); first != packages.end();) {
    const auto last =
        std::find_if(first, packages.end(), [&](const QMVelka& next) { return next.name != first->name; });
    if (!first->name.empty()) visit(Packages(first, last));
    first = last;
  }
}

std::span<VelkaScore> tableFrom(VelkaScore* first) {
  VelkaScore* end = first;
  while (end->arch && end->score != 0) ++end;
  return {first, end};
}

void markScore(VelkaList* exclusions, QMVelka& package, std::span<VelkaScore> table) {
  if (package.arch.empty()) return;
  const auto entry = std::ranges::find_if(table, [&](const VelkaScore& score) { return package.arch == score.arch; });
  if (entry == table.end()) {
    VELKA_add_exclusion(exclusions, &package, nullptr);
  } else {
    entry->mark = &package;
  }
}

void excludeByScoreMarks(VelkaList* exclusions, std::span<const VelkaScore> table) {
  const auto best = std::ranges::max_element(
      table, {}, [](const VelkaScore& entry) { return std::pair(entry.mark != nullptr, entry.score); });
  for (const VelkaScore& entry : table) {
    if (entry.mark && entry.mark != best->mark) VELKA_add_exclusion(exclusions, entry.mark, best->arch);
  }
}

/// Negative if `a` is the older.
int compare(int field, const QMVelka& a, const QMVelka& b) {
  switch (field) {
    case VELKA_BY_AGE: return (a.age > b.age) - (a.age < b.age);
    case VELKA_BY_VERSION: return strverscmp(a.version.c_str(), b.version.c_str());
    case VELKA_BY_RELEASE: return strverscmp(a.release.c_str(), b.release.c_str());
    default: return 0;
  }
}

}  // namespace

int VELKA_add_exclusion(VelkaList* exclusions, const QMVelka* package, const char* arch) {
  if (!exclusions || !package) return refuse(__func__);
  // Built first, because the package may lie in the array that is about to move.
  QMExclusion exclusion{.family = package->family, .arch = arch ? arch : "", .exclude = package->id, .velka = *package};
  if (exclusions->count == exclusions->allocated) growExclusions(*exclusions);
  static_cast<QMExclusion*>(exclusions->items)[exclusions->count++] = std::move(exclusion);
  return kSuccess;
}

int VELKA_exclude_all(VelkaList* exclusions, const VelkaList* packages) {
  if (!packages) return kSuccess;
  if (!exclusions) return refuse(__func__);
  for (const QMVelka& package : packagesOf(packages)) VELKA_add_exclusion(exclusions, &package, nullptr);
  return kSuccess;
}

int VELKA_filter_by_name(VelkaList* exclusions, const VelkaList* packages, const char* const* names) {
  if (!packages || !names) return kSuccess;
  if (!exclusions) return refuse(__func__);
  for (const QMVelka& package : packagesOf(packages)) {
    const char* const* name = names;
    while (*name && package.name != *name) ++name;
    if (*name) VELKA_add_exclusion(exclusions, &package, nullptr);
  }
  return kSuccess;
}

int VELKA_filter_by_arch(VelkaList* exclusions, const VelkaList* packages, VelkaScore* scores) {
  if (!packages || !scores) return kSuccess;
  if (!exclusions) return refuse(__func__);
  const std::span<VelkaScore> table = tableFrom(scores);
  forEachRun(packagesOf(packages), [&](Packages run) {
    for (VelkaScore& entry : table) entry.mark = nullptr;
    for (QMVelka& package : run) markScore(exclusions, package, table);
    excludeByScoreMarks(exclusions, table);
  });
  return kSuccess;
}

int VELKA_select_by_filter(int direction, int field, VelkaList* exclusions, const VelkaList* packages) {
  if (!packages) return kSuccess;
  if (!exclusions) return refuse(__func__);
  if (direction != VELKA_KEEP_OLDER && direction != VELKA_KEEP_NEWER) return refuse(__func__, "unknown direction");
  forEachRun(packagesOf(packages), [&](Packages run) {
    const QMVelka* keeper = &run.front();
    for (const QMVelka& rival : run.subspan(1)) {
      const int order = compare(field, *keeper, rival);
      if (order == 0) continue;
      const bool rivalWins = (order < 0) == (direction == VELKA_KEEP_NEWER);
      VELKA_add_exclusion(exclusions, rivalWins ? std::exchange(keeper, &rival) : &rival, nullptr);
    }
  });
  return kSuccess;
}
