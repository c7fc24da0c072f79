#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A word that we print in a command must read back, pasted into a shell, as the very word, and a control character in
// it must reach the terminal as an escape, never as itself.
TEST(Text, AShellQuotedWordReadsBackAsItselfAndShowsNoControlCharacter) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"/home/owner/inst-1.0", "/home/owner/inst-1.0"},
      {"", "''"},
      {"a b[1]", "'a b[1]'"},
      {"it's", R"('it'\''s')"},
      {"line\nend", R"($'line\nend')"},
      {"x\x01'\\", R"($'x\001\'\\')"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(text::shellQuoted(word), quoted) << word;
}

}  // namespace
