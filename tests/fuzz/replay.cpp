#include <gtest/gtest.h>

#include "fuzz/target.h"

// A seed that is refused at the door would leave the fuzzer outside too.
TEST(Seeds, AreUnderstood) {
  for (const std::string& seed : seeds()) EXPECT_TRUE(consume(seed)) << testing::PrintToString(seed);
}
