/*
 * Checks how a stack specification, a keyword and its data around a colon, is validated, joined
 * and split, and how a list becomes words.
 */
#include "common/vocabulary/stackdefs.h"

#include <gmock/gmock.h>

namespace {

TEST(StackSpecification, NeedsAnExactKeywordAndSomeData) {
  // A lone space counts as data, and abc passes as a file ID.
  for (const char* spec : {"addPathname:/a:b", "initializeStack: ", "addFileID:abc", "addApplicationID:1"}) {
    EXPECT_TRUE(isValidStackSpecification(spec)) << spec;
  }
  for (const char* spec : {"", "addPathname", "addPathname:", ":/usr", "AddPathname:/a", "addPathname :/a"}) {
    EXPECT_FALSE(isValidStackSpecification(spec)) << spec;
  }
}

TEST(StackSpecification, SplitsAtTheFirstColonAndLeavesOutputsAloneWhenMalformed) {
  std::string spec;
  joinStackSpecification(StackAddPathname, "/a:b", spec);
  // Empty data must leave spec untouched, or the split below would not yield addPathname.
  joinStackSpecification(StackAddFileID, "", spec);
  std::string instruction;
  std::string data;
  splitStackSpecification(spec, instruction, data);
  splitStackSpecification("no colon", instruction, data);
  EXPECT_EQ(instruction, "addPathname");
  EXPECT_EQ(data, "/a:b");
}

TEST(SplitList, AppendsTheWordsBetweenCommasAndBlanksOnly) {
  std::vector<std::string> words{"core"};
  // The tab stays inside its word, and empty pieces add nothing.
  splitList(",web,  dns\tx,, ", words);
  EXPECT_THAT(words, testing::ElementsAre("core", "web", "dns\tx"));
}

}  // namespace
