/*
 * Loads INF text into one InfFile and walks those of its sections that suit the architecture.
 * LoadFile has to succeed first, since AppendFile does nothing before that. ProcessDirective is
 * the pass that directive handlers share: it puts the file's own directory ids in force, asks
 * FSkipSection about each section and hands over the matching lines.
 */
#include "winharvest/inf/import_inf_file.h"

#include <algorithm>

#include "winharvest/base/disk.h"
#include "winharvest/inf/directory_ids.h"

std::vector<std::string> newSections(const InfLine& directive, NameSet& processed) {
  std::vector<std::string> sections;
  for (const std::string& section : directive.list()) {
    if (processed.insert(section).second) sections.push_back(section);
  }
  return sections;
}

void ImportInfFile::LoadFile(std::string_view path) {
  if (loaded_) return;
  // An unreadable file counts as empty text, which has no sections. loaded_ then stays false, and
  // a later call may try again.
  loaded_ = file_.append(disk::read(path).value_or(""));
  if (path.find('/') != path.npos) name_ = TrailingFileName(path);
}

void ImportInfFile::AppendFile(std::string_view path) {
  if (loaded_) file_.append(disk::read(path).value_or(""));
}

bool ImportInfFile::FDetermineServicesInfFile() const {
  return std::ranges::any_of(file_.sectionNames(),
                             [&](const std::string& section) { return file_.find(section, "AddService").has_value(); });
}

std::vector<std::string> ImportInfFile::ProcessInfsAlwaysSection() const {
  std::vector<std::string> names;
  NameSet seen;
  for (const InfLine& line : file_.lines("Infs.Always")) {
    const std::string name = *line.field(1);
    if (!name.empty() && seen.insert(name).second) names.push_back(name);
  }
  return names;
}

void ImportInfFile::ProcessDirective(std::string_view key, DirIds ids, const DirectiveHandler& handle) {
  InfFile::DirectoryIds custom;
  if (ids != DirIds::Standard) custom = customDirIds(name_, architecture_);
  if (ids == DirIds::CustomWithBackslashes) {
    for (auto& [id, path] : custom) path = withBackslashes(path);
  }
  // Must live until both loops are done, because a %number% is resolved only when the handler
  // reads a field.
  const InfFile::DirectoryIdScope scope(file_, std::move(custom));
  for (const std::string& section : file_.sectionNames()) {
    if (FSkipSection(section)) continue;
    for (const InfLine& line : file_.lines(section, key)) handle(section, line);
  }
}

bool ImportInfFile::FPlatformNotOfInterest(std::string_view section) const {
  // Keeps the text from the first dot on, so "Copy.NTx86" gives ".ntx86". A name without a dot
  // gives an empty decoration, which mentions no platform.
  const std::string decoration = text::lower(section.substr(std::min(section.find('.'), section.size())));
  const auto mentions = [&](auto... platforms) { return (... || (decoration.find(platforms) != decoration.npos)); };
  if (architecture_.isI386()) return mentions("amd64", "ia64", "wow64", "xp64");
  return architecture_.isAmd64() && mentions("x86", "ia64");
}

bool ImportInfFile::FSkipSection(const std::string& section) const {
  const auto overrides = [&](const std::string& other) {
    return file_.hasSection(other) && !FPlatformNotOfInterest(other);
  };
  // A plain section gives way to its decorated form: if "Copy.nt" has lines, "Copy" is skipped.
  return FPlatformNotOfInterest(section) || overrides(section + ".nt") || overrides(section + ".ntx86");
}

std::string ImportInfFile::DetermineSecurityAttributeForNamedSection(std::string_view section) const {
  const auto lines = file_.lines(text::cat(section, ".Security"));
  return lines.empty() ? "" : lines.front().field(0).value_or("");
}
