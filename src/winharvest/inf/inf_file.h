// The syntax of INF files: sections of lines, each an optional key and a list of fields.
//
// A file is 8-bit text or UTF-16LE with a byte-order mark. Sections of one name merge, also across appended files.
// %name% and %directory id% are replaced when a field is read, by the directory ids in force then: a directive can
// have ids of its own (InfFile::DirectoryIdScope), and a field means another path under them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winharvest/base/strings.h"

class InfFile;

/// Field 0 is the key, and the values count from 1. A lone value is its own key.
struct RawInfLine {
  std::optional<std::string> key;
  std::vector<std::string> values;
};

/// A view of a line. A field that is absent, or is not of the kind asked for, gives nothing.
///
/// It lives no longer than its file, which must not move meanwhile; appending to the file leaves it valid.
class InfLine {
 public:
  InfLine(const InfFile& file, const RawInfLine& line) : file_(&file), line_(&line) {}

  std::size_t fieldCount() const { return line_->values.size(); }
  bool hasKey(std::string_view key) const;

  std::optional<std::string> field(std::size_t index) const;
  std::optional<std::string> lowerField(std::size_t index) const;
  /// Decimal, or hexadecimal after "0x"; anything that fits 32 bits, signed or not.
  std::optional<std::int32_t> integer(std::size_t index) const;
  /// This field and those after it as hexadecimal bytes.
  std::optional<std::string> bytes(std::size_t index) const;
  /// This field and those after it, up to the first empty one.
  std::vector<std::string> list(std::size_t index = 1) const;
  /// The key or else the first value, in lower case.
  std::string fileName() const;
  /// The values between commas.
  std::string text() const;

 private:
  const InfFile* file_;
  const RawInfLine* line_;
};

class InfFile {
 public:
  using DirectoryIds = std::map<std::int32_t, std::string>;

  /// Adds the sections of a file's content. False, with nothing added, if that is no INF text.
  bool append(std::string_view bytes);

  /// In the order of their first appearance.
  const std::vector<std::string>& sectionNames() const { return sectionNames_; }
  /// Whether the section has a line.
  bool hasSection(std::string_view section) const;
  std::vector<InfLine> lines(std::string_view section) const;
  std::vector<InfLine> lines(std::string_view section, std::string_view key) const;
  /// The first line with the key.
  std::optional<InfLine> find(std::string_view section, std::string_view key) const;

  /// Ids besides the standard ones for as long as it lives, which every field read meanwhile uses. They replace those
  /// in force before, which it then restores.
  class DirectoryIdScope {
   public:
    DirectoryIdScope(InfFile& file, DirectoryIds ids)
        : file_(file), replaced_(std::exchange(file.directoryIds_, std::move(ids))) {}
    ~DirectoryIdScope() { file_.directoryIds_ = std::move(replaced_); }
    DirectoryIdScope(const DirectoryIdScope&) = delete;
    DirectoryIdScope& operator=(const DirectoryIdScope&) = delete;

   private:
    InfFile& file_;
    DirectoryIds replaced_;
  };

  /// The directory that the line of [DestinationDirs] with this key names, as a full Windows path.
  std::optional<std::string> destination(std::string_view key) const;

  std::string substitute(std::string_view raw) const;

 private:
  struct Section {
    /// A deque, so that appending moves no line that an InfLine views.
    std::deque<RawInfLine> lines;
    std::map<std::string, std::size_t, LessIgnoringCase> firstWithKey;
  };

  const RawInfLine* findRaw(std::string_view section, std::string_view key) const;
  std::optional<std::string> directory(std::int32_t id) const;
  std::optional<std::string> substitution(std::string_view name) const;

  std::map<std::string, Section, LessIgnoringCase> sections_;
  std::vector<std::string> sectionNames_;
  DirectoryIds directoryIds_;
};
