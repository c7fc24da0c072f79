/*
 * Builds, cuts and compares strings byte by byte, keeping no state between calls. Case goes
 * through two ASCII mappings that lower, upper and equalsIgnoringCase share, so bytes of UTF-8
 * letters pass unchanged. The trimmed result is a view into the caller's text and must not outlive
 * it; the other string results own their bytes.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace text {
namespace {

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string format(const char* pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
  va_end(arguments);

  // The first pass used up the argument list, hence the second va_start. A failed measurement,
  // which is negative, gives an empty string.
  std::string out(std::max(length, 0), '\0');
  va_start(arguments, pattern);
  std::vsnprintf(out.data(), out.size() + 1, pattern, arguments);
  va_end(arguments);
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> fields;
  for (;;) {
    const auto end = text.find(separator);
    fields.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return fields;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string> words(std::string_view text, std::string_view separators) {
  std::vector<std::string> found;
  for (auto start = text.find_first_not_of(separators); start != std::string_view::npos;) {
    const auto end = text.find_first_of(separators, start);
    // In a last word, end is npos: substr cuts the count to what is left, and the next search from
    // npos ends the loop.
    found.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of(separators, end);
  }
  return found;
}

std::string_view trim(std::string_view text, std::string_view unwanted) {
  const auto first = text.find_first_not_of(unwanted);
  if (first == std::string_view::npos) return "";
  return text.substr(first, text.find_last_not_of(unwanted) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lowerChar);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), upperChar);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, {}, lowerChar, lowerChar);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would match at 0 forever, so it leaves the text as it is. Replacements are not
  // searched again.
  for (auto at = text.find(from); !from.empty() && at != std::string_view::npos; at = text.find(from)) {
    out.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  return out.append(text);
}

std::string shellQuoted(std::string_view word) {
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  // Where char is signed, bytes from 0x80 up would be negative and count as control characters
  // without the cast.
  const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
  // A quote closes the string, stands escaped and reopens it: it's becomes 'it'\''s'. An empty
  // word becomes ''.
  if (std::ranges::none_of(word, isControl)) return cat('\'', replaceAll(word, "'", R"('\'')"), '\'');
  std::string said = "$'";
  for (const char c : word) {
    if (c == '\n') {
      said += "\\n";
    } else if (c == '\t') {
      said += "\\t";
    } else if (c == '\\' || c == '\'') {
      said += {'\\', c};
    } else if (isControl(c)) {
      // Backslash, three digits and the terminator. The fixed width keeps a following digit apart:
      // byte 1 before '7' gives \0017.
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
      said += octal;
    } else {
      said += c;
    }
  }
  return said + '\'';
}

}  // namespace text
