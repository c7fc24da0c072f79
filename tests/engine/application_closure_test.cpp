/*
 * Checks which applications are returned, and in what order, by joining their names into one
 * string for each list of wanted ids.
 */
#include "engine/application_closure.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationClosure, PutsEachApplicationAfterThoseThatItNeeds) {
  const std::vector<QMAppInfo> family = {
      {.name = "A", .appId = 1},
      {.name = "B", .requires_ = "nobody::c", .appId = 2, .parent = 1},
      {.name = "C", .appId = 3},
      {.name = "c", .appId = 4},
      {.name = "D", .requires_ = "C:B", .appId = 5},
      {.name = "X", .requires_ = "Y", .appId = 6},
      {.name = "Y", .requires_ = "X", .appId = 7},
  };
  // B needs "nobody::c": the unknown name is skipped and "c" matches C, the first regardless of
  // case, so {2, 2} gives parent A, then C, then B once.
  const std::pair<std::vector<int>, std::string> cases[] = {
      {{2, 2}, "ACB"}, {{5}, "ACBD"}, {{4, 1}, "Ac"}, {{6}, "XY"}, {{7}, "YX"}, {{99}, ""},
  };
  for (const auto& [wanted, expected] : cases) {
    std::string names;
    for (const QMAppInfo& application : applicationClosure(family, wanted)) names += application.name;
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
