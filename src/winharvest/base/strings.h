// Texts and paths as Windows media spell them: bytes, compared without regard to ASCII case.
//
// Inside the harvester "/" separates components. Nothing here touches the disk.
#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

/// Negative, 0 or positive, with both texts read in lower case.
int CompareStrings(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view start);
bool endsWithIgnoringCase(std::string_view text, std::string_view end);
/// The position of `part`, or npos.
std::size_t FindFirstSubstringCaseInsensitive(std::string_view text, std::string_view part);

struct LessIgnoringCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareStrings(a, b) < 0; }
};
using NameSet = std::set<std::string, LessIgnoringCase>;

/// The non-empty texts in order, with or without a blank between them.
std::string CombineStrings(bool withBlanks, std::initializer_list<std::string_view> texts);
std::string EncloseInQuotes(std::string_view text);
/// The text with `prefix` before each of the given characters.
std::string escaped(std::string_view text, std::string_view characters, char prefix);

/// UTF-16LE, each byte becoming one code unit.
std::string widen(std::string_view bytes);
/// The reverse of `widen`; a code unit beyond one byte becomes "?".
std::string narrow(std::string_view utf16);
inline constexpr std::string_view kByteOrderMark = "\xFF\xFE";

std::string withSlashes(std::string_view path);
std::string withBackslashes(std::string_view path);

/// Puts one "/" between the two, dropping one that either has there.
std::string joinPath(std::string_view first, std::string_view second);
/// Like joinPath, but an empty second part adds nothing.
std::string BuildPathString(std::string_view first, std::string_view second);

/// Whether a component, by either separator, is "..".
bool climbsOut(std::string_view path);
/// The join for every name that comes out of an INF file, a cabinet or a package: nothing if it leaves `directory`.
std::optional<std::string> confinedJoin(std::string_view directory, std::string_view name);

/// The components up to the first empty one, so a path that begins with "/" has none.
std::vector<std::string> BuildPathList(std::string_view path);
/// What follows the last "/".
std::string_view TrailingFileName(std::string_view path);
/// What follows the last "/" or "\".
std::string_view ComputeTrailingFileName(std::string_view path);
/// The name without its last four characters, which are taken for a dot and an extension.
std::string withoutSuffix(std::string_view name);
/// The name with the text before its extension.
std::string GetFileNameWithStringAppended(std::string_view name, std::string_view text);
/// The name that a compressed copy of the file has on a medium.
std::string BuildUnderscoreBuffer(std::string_view name);

std::string_view StripDriveCPrefix(std::string_view path);
/// A lower-case path on the system drive, made to begin with %SystemRoot% or %SystemDrive%.
std::string ConvertWindowsToSystemRoot(std::string_view path);

/// The line `<element attribute="value"/>` after some tabs. Any value gives well-formed ASCII.
std::string namedXmlTag(int tabs, std::string_view element, std::string_view attribute, std::string_view value);
