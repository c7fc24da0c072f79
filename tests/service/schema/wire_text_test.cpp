#include "service/schema/wire_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string_view bytes;
  std::u32string_view characters;
};

TEST(WireText, IsTheUtf8CharactersOfATextAndEachOtherByteAlone) {
  const Case cases[] = {
      {"/usr/bin", U"/usr/bin"},
      {"caf\xc3\xa9-\xc3\xbc \xe2\x82\xac \xf0\x9f\x90\xa7", U"café-ü € 🐧"},
      {"caf\xe9", U"caf\uf7e9"},                          // Latin-1
      {"\xff\xc3", U"\uf7ff\uf7c3"},                      // a character cut short
      {"\xc0\xaf", U"\uf7c0\uf7af"},                      // too long a form of '/'
      {"\xed\xa0\x80", U"\uf7ed\uf7a0\uf780"},            // half a UTF-16 pair
      {"\xef\xbf\xbf", U"\uf7ef\uf7bf\uf7bf"},            // U+FFFF, which XML cannot carry
      {"\xef\x9f\xbf", U"\uf7ef\uf79f\uf7bf"},            // U+F7FF itself, which stands for a byte
      {"\xf4\x90\x80\x80", U"\uf7f4\uf790\uf780\uf780"},  // beyond U+10FFFF
  };
  for (const auto& [bytes, characters] : cases) {
    EXPECT_EQ(wireCharacters(bytes), characters) << testing::PrintToString(bytes);
    EXPECT_EQ(storedText(wireText(bytes)), bytes) << testing::PrintToString(bytes);
    EXPECT_EQ(isWireText(bytes), wireText(bytes) == bytes);
    const std::string wire = wireText(bytes);
    EXPECT_EQ(isStoredText(wire), storedText(wire) == wire) << testing::PrintToString(bytes);
  }
}

}  // namespace
