#include "winharvest/base/strings.h"

#include <algorithm>

namespace {

constexpr auto npos = std::string_view::npos;

int folded(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c); }

std::string xmlEscaped(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
  }
  if (c > 0x7F || c == '\t' || c == '\n' || c == '\r') return text::format("&#%d;", c);
  // XML has no spelling at all for the other control characters.
  return std::string(1, c < ' ' ? '?' : static_cast<char>(c));
}

}  // namespace

int CompareStrings(std::string_view a, std::string_view b) {
  const auto [inA, inB] = std::ranges::mismatch(a, b, {}, folded, folded);
  return (inA == a.end() ? -1 : folded(*inA)) - (inB == b.end() ? -1 : folded(*inB));
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
  return text::equalsIgnoringCase(text.substr(0, start.size()), start);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text::equalsIgnoringCase(text.substr(text.size() - end.size()), end);
}

std::size_t FindFirstSubstringCaseInsensitive(std::string_view text, std::string_view part) {
  const auto same = [](char a, char b) { return folded(a) == folded(b); };
  const auto* found = std::search(text.begin(), text.end(), part.begin(), part.end(), same);
  return part.empty() || found == text.end() ? npos : found - text.begin();
}

std::string CombineStrings(bool withBlanks, std::initializer_list<std::string_view> texts) {
  std::vector<std::string_view> present(texts);
  std::erase(present, "");
  return text::join(present, withBlanks ? " " : "");
}

std::string EncloseInQuotes(std::string_view text) { return text.empty() ? "" : text::cat('"', text, '"'); }

std::string escaped(std::string_view text, std::string_view characters, char prefix) {
  std::string out;
  for (const char c : text) {
    if (characters.find(c) != npos) out += prefix;
    out += c;
  }
  return out;
}

std::string widen(std::string_view bytes) {
  std::string utf16(2 * bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) utf16[2 * i] = bytes[i];
  return utf16;
}

std::string narrow(std::string_view utf16) {
  std::string bytes(utf16.size() / 2, '?');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (utf16[2 * i + 1] == '\0') bytes[i] = utf16[2 * i];
  }
  return bytes;
}

std::string withSlashes(std::string_view path) { return text::replaceAll(path, "\\", "/"); }
std::string withBackslashes(std::string_view path) { return text::replaceAll(path, "/", "\\"); }

std::string joinPath(std::string_view first, std::string_view second) {
  if (first.ends_with('/')) first.remove_suffix(1);
  if (second.starts_with('/')) second.remove_prefix(1);
  return text::cat(first, '/', second);
}

std::string BuildPathString(std::string_view first, std::string_view second) {
  return second.empty() ? std::string(first) : joinPath(first, second);
}

bool climbsOut(std::string_view path) {
  // A NUL ends a path for the kernel, which would turn "..\0x" into "..".
  return path.find('\0') != npos || text::cat('/', withSlashes(path), '/').find("/../") != npos;
}

std::optional<std::string> confinedJoin(std::string_view directory, std::string_view name) {
  if (climbsOut(name)) return std::nullopt;
  return joinPath(directory, withSlashes(name));
}

std::vector<std::string> BuildPathList(std::string_view path) {
  auto components = text::split(path, '/');
  components.erase(std::ranges::find(components, ""), components.end());
  return components;
}

std::string_view TrailingFileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }
std::string_view ComputeTrailingFileName(std::string_view path) { return path.substr(path.find_last_of("/\\") + 1); }

std::string withoutSuffix(std::string_view name) {
  return std::string(name.substr(0, name.size() - std::min<std::size_t>(name.size(), 4)));
}

std::string GetFileNameWithStringAppended(std::string_view name, std::string_view text) {
  const std::size_t dot = std::min(name.rfind('.'), name.size());
  return text::cat(name.substr(0, dot), text, name.substr(dot));
}

std::string BuildUnderscoreBuffer(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == npos) return text::cat(name, "._");
  if (name.size() - dot > 3) name.remove_suffix(1);
  return text::cat(name, '_');
}

std::string_view StripDriveCPrefix(std::string_view path) {
  return path.size() > 3 && startsWithIgnoringCase(path, "c:/") ? path.substr(3) : path;
}

std::string ConvertWindowsToSystemRoot(std::string_view path) {
  if (path.empty()) return "";
  const std::string_view top = path.substr(0, path.find_first_of("/\\"));
  return top == "windows" ? text::cat("%SystemRoot%", path.substr(top.size())) : joinPath("%SystemDrive%", path);
}

std::string namedXmlTag(int tabs, std::string_view element, std::string_view attribute, std::string_view value) {
  std::string line = text::cat(std::string(tabs, '\t'), '<', element, ' ', attribute, "=\"");
  for (const char c : value) line += xmlEscaped(c);
  return line + "\"/>\n";
}
