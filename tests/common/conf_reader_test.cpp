/*
 * Looks keys up in a temporary file named by QMCONFEARLY and checks value and return code: 0
 * found, 1 no such key, 2 file gone.
 */
#include "common/conf_reader.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/programs.h"

TEST(ConfReader, TheFirstLineThatBeginsWithTheKeyWins) {
  const TemporaryFile file;
  const ScopedVariable variable("QMCONFEARLY", file.path());
  // The 255 marks put `key tail` where a reader taking 255 characters at a time would see a line
  // begin.
  const std::pair<std::string, std::string> cases[] = {
      {"# key no\n key no\nkey   one \nkey two", "one "},
      {"key\t\tvalue", "\tvalue"},
      {"key\n", ""},
      {std::string(255, '#') + "key tail\nkey whole", "whole"},
  };
  for (const auto& [contents, expected] : cases) {
    writeFile(file.path(), contents);
    std::string value = "unset";
    EXPECT_EQ(ConfReader().getValue("key", value), 0);
    EXPECT_EQ(value, expected);
  }

  ConfReader reader;
  std::string value;
  EXPECT_EQ(reader.getValue("other", value), 1);
  EXPECT_EQ(reader.errorText(), "Can't find 'other'.");
  EXPECT_EQ(ConfReader(ConfReader::kNormal).getValue("key", value), 1);
  std::filesystem::remove(file.path());
  EXPECT_EQ(reader.getValue("key", value), 2);
}
