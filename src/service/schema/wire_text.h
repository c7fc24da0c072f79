// How the texts of a message travel. To us a text is bytes, for a path holds whatever its file system allowed; to
// other clients it is characters. So bytes that spell a UTF-8 character travel as that character, and every other byte
// from 0x80 up travels as the private-use character U+F700 plus the byte: 0xFF is U+F7FF. A text that holds one of
// those 128 characters itself sends its bytes that way, one by one, so that every text comes back as it went.
//
// The bindings of both daemons write and read every text so (runtime_calls.h).
#pragma once

#include <string>
#include <string_view>

/// The characters that stand for the bytes on the wire.
std::u32string wireCharacters(std::string_view bytes);

/// The same as UTF-8.
std::string wireText(std::string_view bytes);

/// Whether the bytes are their own wire text.
bool isWireText(std::string_view bytes);

/// The bytes that a UTF-8 text from the wire stands for.
std::string storedText(std::string_view characters);

/// Whether a text from the wire stands for its own bytes, as every text without one of the 128 characters does.
bool isStoredText(std::string_view characters);

/// Appends the bytes that a character of the wire stands for.
void appendStored(std::string& bytes, char32_t character);
