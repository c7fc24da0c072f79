#include "service/schema/wire_text.h"

#include <optional>

namespace {

/// The bytes from 0x80 up that are no character of their own travel as U+F780 to U+F7FF.
constexpr char32_t kByteBase = 0xF700;
constexpr char32_t kFirstByteCharacter = kByteBase + 0x80;
constexpr char32_t kLastByteCharacter = kByteBase + 0xFF;

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuation = 0x80;

bool standsForByte(char32_t character) { return character >= kFirstByteCharacter && character <= kLastByteCharacter; }

/// Those that XML cannot carry are sent as bytes, too.
bool isSendable(char32_t character) {
  const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
  return !surrogate && character != 0xFFFE && character != 0xFFFF && character <= 0x10FFFF && !standsForByte(character);
}

struct Decoded {
  char32_t character;
  std::size_t length;
};

/// The character that a well-formed UTF-8 sequence at the start of the text spells, if one does.
std::optional<Decoded> leadingCharacter(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  struct Form {
    unsigned char first, last, mask;
    std::size_t length;
    char32_t smallest;
  };
  static constexpr Form kForms[] = {
      {0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};
  for (const Form& form : kForms) {
    if (lead < form.first || lead > form.last) continue;
    if (text.size() < form.length) return std::nullopt;
    char32_t character = lead & form.mask;
    for (std::size_t i = 1; i < form.length; ++i) {
      const auto next = static_cast<unsigned char>(text[i]);
      if ((next & kContinuationMask) != kContinuation) return std::nullopt;
      character = (character << 6) | (next & ~kContinuationMask);
    }
    if (character < form.smallest) return std::nullopt;
    return Decoded{character, form.length};
  }
  return std::nullopt;
}

void appendUtf8(std::string& text, char32_t character) {
  if (character < 0x80) {
    text += static_cast<char>(character);
  } else if (character < 0x800) {
    text += static_cast<char>(0xC0 | (character >> 6));
    text += static_cast<char>(kContinuation | (character & 0x3F));
  } else if (character < 0x10000) {
    text += static_cast<char>(0xE0 | (character >> 12));
    text += static_cast<char>(kContinuation | ((character >> 6) & 0x3F));
    text += static_cast<char>(kContinuation | (character & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (character >> 18));
    text += static_cast<char>(kContinuation | ((character >> 12) & 0x3F));
    text += static_cast<char>(kContinuation | ((character >> 6) & 0x3F));
    text += static_cast<char>(kContinuation | (character & 0x3F));
  }
}

}  // namespace

std::u32string wireCharacters(std::string_view bytes) {
  std::u32string characters;
  while (!bytes.empty()) {
    const auto byte = static_cast<unsigned char>(bytes.front());
    const auto decoded = byte < kContinuation ? Decoded{byte, 1} : leadingCharacter(bytes).value_or(Decoded{0, 0});
    if (decoded.length > 0 && (byte < kContinuation || isSendable(decoded.character))) {
      characters += decoded.character;
      bytes.remove_prefix(decoded.length);
    } else {
      characters += kByteBase + byte;
      bytes.remove_prefix(1);
    }
  }
  return characters;
}

std::string wireText(std::string_view bytes) {
  std::string text;
  for (const char32_t character : wireCharacters(bytes)) appendUtf8(text, character);
  return text;
}

void appendStored(std::string& bytes, char32_t character) {
  if (standsForByte(character)) {
    bytes += static_cast<char>(character - kByteBase);
  } else {
    appendUtf8(bytes, character);
  }
}

std::string storedText(std::string_view characters) {
  std::string bytes;
  while (!characters.empty()) {
    const auto decoded = leadingCharacter(characters);
    if (decoded) {
      appendStored(bytes, decoded->character);
    } else {
      bytes += characters.front();
    }
    characters.remove_prefix(decoded ? decoded->length : 1);
  }
  return bytes;
}

bool isWireText(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t length = 1;
    if (static_cast<unsigned char>(bytes.front()) >= kContinuation) {
      const auto decoded = leadingCharacter(bytes);
      if (!decoded || !isSendable(decoded->character)) return false;
      length = decoded->length;
    }
    bytes.remove_prefix(length);
  }
  return true;
}

bool isStoredText(std::string_view characters) {
  while (!characters.empty()) {
    std::size_t length = 1;
    if (static_cast<unsigned char>(characters.front()) >= kContinuation) {
      const auto decoded = leadingCharacter(characters);
      if (decoded && standsForByte(decoded->character)) return false;
      if (decoded) length = decoded->length;
    }
    characters.remove_prefix(length);
  }
  return true;
}
