/*
 * Parses INF text into sections of raw lines and expands %names% only when a field is read.
 * InfFile::append decodes the bytes, runs the Parser and merges the result with what earlier calls
 * added. Lookups by key go through findRaw and its index of first positions. The InfLine objects
 * handed out refer back to the InfFile and its stored lines, so they must not outlive it or be
 * kept across an append. Late expansion also means that a %number% follows the directory ids in
 * force at that moment.
 */
#include "winharvest/inf/inf_file.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "winharvest/inf/directory_ids.h"

namespace {

// The line feed is left out on purpose, as the parser must see it to end a line. The carriage
// return is included, so both styles of line end read alike.
constexpr std::string_view kBlanks = " \t\r\v\f";

struct ParsedSection {
  std::string name;
  std::vector<RawInfLine> lines = {};
};

std::string decoded(std::string_view bytes) {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  constexpr char kEndOfFile = '\x1A';
  if (bytes.starts_with(kUtf8Mark)) bytes.remove_prefix(kUtf8Mark.size());
  std::string text = bytes.starts_with(kByteOrderMark) ? narrow(bytes.substr(2)) : std::string(bytes);
  // Has to come after the narrowing: in two-byte text, a zero or an end-of-file byte can be half
  // of a character. Without such a mark the whole text is kept, as the size is then the smaller
  // value.
  text.resize(std::min(text.find(kEndOfFile), text.size()));
  std::ranges::replace(text, '\0', ' ');
  return text;
}

// Eats rest_ from the front, and each step leaves it at the first character not yet used. It is
// only a view, so the text has to outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : rest_(text) {}

  /// None if a header is not closed. What stands before the first header is ignored.
  std::vector<ParsedSection> sections() {
    std::vector<ParsedSection> sections;
    while (skipBlanks(), !rest_.empty()) {
      if (rest_.front() == '[') {
        const std::string_view header = restOfLine();
        const std::size_t end = header.find(']');
        // Discards the sections already read as well, so append adds nothing from such a text and
        // returns false.
        if (end == header.npos) return {};
        sections.push_back({std::string(text::trim(header.substr(1, end - 1)))});
      } else if (!atEndOfLine() && !sections.empty()) {
        sections.back().lines.push_back(line());
      }
      // Drops the rest of the line, such as a comment or what follows a "]". After a continuation,
      // rest_ already stands in the last of the joined lines, so this ends them all.
      skipLine();
    }
    return sections;
  }

 private:
  std::string_view restOfLine() const { return rest_.substr(0, rest_.find('\n')); }
  bool atEndOfLine() const { return rest_.empty() || rest_.front() == '\n' || rest_.front() == ';'; }
  void skipLine() { rest_.remove_prefix(std::min(restOfLine().size() + 1, rest_.size())); }
  void skipBlanks() { rest_.remove_prefix(std::min(rest_.find_first_not_of(kBlanks), rest_.size())); }

  bool take(char c) {
    if (!rest_.starts_with(c)) return false;
    rest_.remove_prefix(1);
    return true;
  }

  /// Moves on to the next line if this one has nothing left but a backslash. Before a header that is just a path's end.
  bool takeContinuation() {
    if (!rest_.starts_with('\\')) return false;
    // Tells a continuation from a backslash within a path: in "system32\drivers" other text
    // follows, so the backslash stays part of the value.
    const std::size_t next = rest_.find_first_not_of("\\ \t\r");
    if (next != rest_.npos && rest_[next] != '\n' && rest_[next] != ';') return false;
    const std::size_t following = rest_.find_first_not_of(text::kWhiteSpace, restOfLine().size());
    if (following != rest_.npos && rest_[following] == '[') return false;
    skipLine();
    skipBlanks();
    return true;
  }

  RawInfLine line() {
    RawInfLine line;
    line.values.push_back(field(",="));
    if (take('=')) {
      line.key = std::exchange(line.values.front(), field(","));
    } else if (atEndOfLine()) {
      line.key = line.values.front();
    }
    while (take(',')) line.values.push_back(field(","));
    return line;
  }

  // Stops before a separator, a comment or the end of the line. Commas and semicolons between
  // quotes do not end the value, because quoted() takes that text in one piece.
  std::string field(std::string_view separators) {
    std::string value;
    std::size_t withoutTrailingBlanks = 0;
    skipBlanks();
    while (!atEndOfLine() && separators.find(rest_.front()) == separators.npos) {
      if (takeContinuation()) continue;
      const char c = rest_.front();
      rest_.remove_prefix(1);
      value += c == '"' ? quoted() : std::string(1, c);
      // For quoted text c is the opening quote, so blanks inside the quotes count as content. The
      // value "a " in quotes keeps its blank, while blanks after the closing quote are cut off
      // below.
      if (kBlanks.find(c) == kBlanks.npos) withoutTrailingBlanks = value.size();
    }
    value.resize(withoutTrailingBlanks);
    return value;
  }

  /// The text up to the closing quote, or to the end of the line if there is none.
  std::string quoted() {
    std::string value;
    while (true) {
      const std::string_view piece = rest_.substr(0, rest_.find_first_of("\"\r\n"));
      value += piece;
      rest_.remove_prefix(piece.size());
      // One quote ends the text, and two in a row stand for a quote character: "a""b" yields a"b.
      if (!take('"') || !take('"')) return value;
      value += '"';
    }
  }

  std::string_view rest_;
};

bool takeHexPrefix(std::string_view& digits) {
  if (!startsWithIgnoringCase(digits, "0x")) return false;
  digits.remove_prefix(2);
  return true;
}

}  // namespace

bool InfLine::hasKey(std::string_view key) const { return line_->key && text::equalsIgnoringCase(*field(0), key); }

std::optional<std::string> InfLine::field(std::size_t index) const {
  if (index > fieldCount() || (index == 0 && !line_->key)) return std::nullopt;
  return file_->substitute(index == 0 ? *line_->key : line_->values[index - 1]);
}

std::optional<std::string> InfLine::lowerField(std::size_t index) const {
  const auto value = field(index);
  return value ? std::optional(text::lower(*value)) : std::nullopt;
}

// Reads the digits as unsigned, so that 0xFFFFFFFF is accepted and becomes -1. A sign may stand
// before the prefix, as in -0x10, which gives -16.
std::optional<std::int32_t> InfLine::integer(std::size_t index) const {
  const std::string value = field(index).value_or("");
  std::string_view digits = value;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  const int base = takeHexPrefix(digits) ? 16 : 10;
  const auto number = text::toNumber<std::uint32_t>(digits, base);
  if (!number) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -*number : *number);
}

// The values are hexadecimal with or without "0x", so "1f" and "0x1F" are the same byte. One value
// that is no byte, such as "100", voids the whole result.
std::optional<std::string> InfLine::bytes(std::size_t index) const {
  std::string bytes;
  for (const std::string& value : list(index)) {
    std::string_view digits = value;
    takeHexPrefix(digits);
    const auto byte = text::toNumber<std::uint8_t>(digits, 16);
    if (!byte) return std::nullopt;
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

// Ends at the first empty or missing value: from "a,,b" only "a" is returned.
std::vector<std::string> InfLine::list(std::size_t index) const {
  std::vector<std::string> values;
  for (auto value = field(index); value && !value->empty(); value = field(++index)) values.push_back(*value);
  return values;
}

// The parser gives each line at least one value, so one of the two fields exists and the
// dereference holds.
std::string InfLine::fileName() const { return *lowerField(line_->key ? 0 : 1); }

std::string InfLine::text() const {
  std::vector<std::string> values;
  for (const std::string& value : line_->values) values.push_back(file_->substitute(value));
  return text::join(values, ",");
}

bool InfFile::append(std::string_view bytes) {
  const std::string text = decoded(bytes);
  std::vector<ParsedSection> parsed = Parser(text).sections();
  for (auto& [name, lines] : parsed) {
    const auto [place, isNew] = sections_.try_emplace(name);
    if (isNew) sectionNames_.push_back(name);
    Section& section = place->second;
    for (RawInfLine& line : lines) {
      // The first line with a key keeps its place in the index. Positions run on across appended
      // files, so a later file adds lines but does not displace an earlier key.
      if (line.key) section.firstWithKey.try_emplace(*line.key, section.lines.size());
      section.lines.push_back(std::move(line));
    }
  }
  // A key that is spelled with a %name% is found by what it stands for, too.
  for (auto& [name, section] : sections_) {
    // Runs after the merge and over all sections, since a newly appended [Strings] section can
    // give meaning to keys that were read before.
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
      const auto& key = section.lines[i].key;
      if (key && key->find('%') != key->npos) section.firstWithKey.try_emplace(substitute(*key), i);
    }
  }
  return !parsed.empty();
}

// A header without lines counts as absent, so an empty "Copy.nt" does not make FSkipSection drop
// "Copy".
bool InfFile::hasSection(std::string_view section) const {
  const auto found = sections_.find(section);
  return found != sections_.end() && !found->second.lines.empty();
}

std::vector<InfLine> InfFile::lines(std::string_view section) const {
  std::vector<InfLine> lines;
  if (const auto found = sections_.find(section); found != sections_.end()) {
    for (const RawInfLine& line : found->second.lines) lines.emplace_back(*this, line);
  }
  return lines;
}

std::vector<InfLine> InfFile::lines(std::string_view section, std::string_view key) const {
  // Asking the index first spares a section without the key the building and filtering of all its
  // lines.
  if (!findRaw(section, key)) return {};
  std::vector<InfLine> matching = lines(section);
  std::erase_if(matching, [&](const InfLine& line) { return !line.hasKey(key); });
  return matching;
}

std::optional<InfLine> InfFile::find(std::string_view section, std::string_view key) const {
  const RawInfLine* line = findRaw(section, key);
  return line ? std::optional(InfLine(*this, *line)) : std::nullopt;
}

const RawInfLine* InfFile::findRaw(std::string_view section, std::string_view key) const {
  const auto found = sections_.find(section);
  if (found == sections_.end()) return nullptr;
  const auto& [lines, firstWithKey] = found->second;
  const auto position = firstWithKey.find(key);
  return position == firstWithKey.end() ? nullptr : &lines[position->second];
}

std::optional<std::string> InfFile::directory(std::int32_t id) const {
  // The ids set for the current scope hide the system's own. Otherwise id 11 gives
  // "c:\windows\system32".
  if (const auto own = directoryIds_.find(id); own != directoryIds_.end()) return own->second;
  const auto path = LookupSystemDirId(id);
  return path ? std::optional("c:\\" + withBackslashes(*path)) : std::nullopt;
}

std::optional<std::string> InfFile::destination(std::string_view key) const {
  const auto line = find("DestinationDirs", key);
  const auto id = line ? line->integer(1) : std::nullopt;
  if (!id) return std::nullopt;
  const std::string below = line->field(2).value_or("");
  // Both -1 and its 16-bit form 65535 mean that the second value is already a full path, so no
  // base is put before it.
  const bool isAbsolute = *id == -1 || *id == std::numeric_limits<std::uint16_t>::max();
  const auto base = isAbsolute ? std::string() : directory(*id);
  if (!base) return std::nullopt;
  return text::join(text::words(text::cat(*base, '\\', below), "/\\"), "\\");
}

std::optional<std::string> InfFile::substitution(std::string_view name) const {
  if (name.empty()) return "%";
  // Strings come before numbers, so a string named "11" would hide directory 11. Commas that split
  // the text into values are put back.
  if (const RawInfLine* line = findRaw("Strings", name)) return text::join(line->values, ",");
  const auto id = text::toNumber<std::int32_t>(name);
  return id ? directory(*id) : std::nullopt;
}

std::string InfFile::substitute(std::string_view raw) const {
  std::string out;
  while (true) {
    const std::size_t open = raw.find('%');
    const std::size_t close = open == raw.npos ? open : raw.find('%', open + 1);
    // A percent sign without a partner is ordinary text, and the rest is copied as it stands.
    if (close == raw.npos) return out.append(raw);
    const auto value = substitution(raw.substr(open + 1, close - open - 1));
    // An unknown name stays in place with both its percent signs. An inserted value is not scanned
    // again, so a string that mentions itself cannot cause an endless loop.
    out += value ? text::cat(raw.substr(0, open), *value) : raw.substr(0, close + 1);
    raw.remove_prefix(close + 1);
    // The root of a drive brings its own separator.
    if (value && value->ends_with(":\\") && raw.starts_with('\\')) raw.remove_prefix(1);
  }
}
