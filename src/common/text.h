// The text operations that the standard library lacks. Texts are bytes: case and white space are those of ASCII.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

namespace detail {
inline void append(std::string& out, std::string_view piece) { out += piece; }
inline void append(std::string& out, char piece) { out += piece; }
inline void append(std::string& out, std::integral auto piece) { out += std::to_string(piece); }
}  // namespace detail

/// Texts, characters and integers, one after the other: `cat("no job ", id, '.')`.
std::string cat(const auto&... pieces) {
  std::string out;
  (detail::append(out, pieces), ...);
  return out;
}

/// `sprintf` into a string, for widths and number bases.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

/// The items (texts or integers) with the separator between them.
std::string join(const auto& items, std::string_view separator) {
  std::string out;
  std::string_view gap;
  for (const auto& item : items) {
    out += gap;
    detail::append(out, item);
    gap = separator;
  }
  return out;
}

/// Every field between separators, empty ones included; an empty text has one field.
std::vector<std::string> split(std::string_view text, char separator);

/// The non-empty runs between any of the separators.
std::vector<std::string> words(std::string_view text, std::string_view separators = kWhiteSpace);

std::string_view trim(std::string_view text, std::string_view unwanted = kWhiteSpace);
std::string lower(std::string_view text);
std::string upper(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
/// The word as a shell reads it back, so that a command that we print runs as it reads: as it is where nothing in it
/// means more to a shell, in '…' where anything else does, and in $'…' where a line end or another control character
/// does, which a terminal that shows the command would otherwise act on.
std::string shellQuoted(std::string_view word);

/// A C string that may be absent, read as empty.
inline std::string_view orEmpty(const char* text) { return text ? text : ""; }

/// The number that the whole text spells, if it is one and fits the type.
template <std::integral Number>
std::optional<Number> toNumber(std::string_view text, int base = 10) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace text
