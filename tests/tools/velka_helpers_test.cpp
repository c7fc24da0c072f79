/*
 * Calls the velka helpers directly on package lists built in memory and compares the exclusions
 * that they return as one string. excludedBy() numbers the packages by position and checks that
 * the helper succeeds, so "0: 2:" means that packages 0 and 2 are excluded, in that order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/text.h"
#include "tools/velka/velka.h"

namespace {

/// What the helper excludes, as "POSITION:ARCH" with blanks between.
std::string excludedBy(std::vector<QMVelka> packages, const auto& helper) {
  int count = 0;
  for (QMVelka& package : packages) package.id = count++;
  VelkaList input{count, count, packages.data()};
  VelkaList output{};
  EXPECT_EQ(helper(&output, &input), 1);
  // Takes over the array that the helper allocated, which the caller must free.
  const std::unique_ptr<QMExclusion[]> records(static_cast<QMExclusion*>(output.items));
  std::vector<std::string> words;
  for (int i = 0; i < output.count; ++i) words.push_back(text::cat(records[i].exclude, ':', records[i].arch));
  return text::join(words, " ");
}

TEST(VelkaHelpers, GrowingKeepsEveryExclusion) {
  std::vector<std::string> all;
  for (int i = 0; i < 130; ++i) all.push_back(text::cat(i, ':'));
  EXPECT_EQ(excludedBy(std::vector<QMVelka>(130), VELKA_exclude_all), text::join(all, " "));
}

TEST(VelkaHelpers, SelectionKeepsOneEndOfEachRun) {
  const std::vector<QMVelka> packages = {
      {.name = "a", .version = "1.9", .release = "2", .age = 3},
      {.name = "a", .version = "1.10", .release = "2", .age = 1},
      {.name = "a", .version = "0.9", .release = "1", .age = 2},
      {.version = "1"},
      {.version = "2"},
      {.name = "a", .version = "5"},
  };
  const auto select = [&](int direction, int field) {
    return excludedBy(packages, [=](auto... lists) { return VELKA_select_by_filter(direction, field, lists...); });
  };
  // Neighbours of the same name form a run, here positions 0 to 2; the unnamed two and the later
  // "a" stay. 1.10 is newer than 1.9, so position 1 is kept.
  EXPECT_EQ(select(VELKA_KEEP_NEWER, VELKA_BY_VERSION), "0: 2:");
  EXPECT_EQ(select(VELKA_KEEP_OLDER, VELKA_BY_VERSION), "1: 0:");
  EXPECT_EQ(select(VELKA_KEEP_NEWER, VELKA_BY_RELEASE), "2:");
  EXPECT_EQ(select(VELKA_KEEP_OLDER, VELKA_BY_AGE), "0: 2:");
}

TEST(VelkaHelpers, TheHighestScoreOfEachRunStays) {
  VelkaScore scores[] = {{"i386", 1, {}}, {"x86_64", 3, {}}, {"i686", 2, {}}, {"ppc", 0, {}}};
  const std::vector<QMVelka> packages = {
      {.name = "a", .arch = "i686"}, {.name = "a", .arch = "x86_64"}, {.name = "a"},
      {.name = "b", .arch = "i386"}, {.name = "b", .arch = "i386"},   {.name = "b", .arch = "i686"},
      {.name = "c", .arch = "ppc"},
  };
  // Position 0 loses with 2 against the 3 of x86_64, which its record names. Position 6 goes
  // although it is alone, as its score is 0.
  EXPECT_EQ(excludedBy(packages, [&](auto... lists) { return VELKA_filter_by_arch(lists..., scores); }),
            "0:x86_64 4:i686 6:");
}

TEST(VelkaHelpers, OnlyAMissingExclusionListIsAnError) {
  const VelkaList packages{};
  // Without names there is nothing to exclude, so the list is not missed; excluding all needs it
  // even for no packages.
  EXPECT_EQ(VELKA_filter_by_name(nullptr, &packages, nullptr), 1);
  EXPECT_EQ(VELKA_exclude_all(nullptr, &packages), -1);
}

}  // namespace
