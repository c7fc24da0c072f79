#include "jobtools/contentload/entries.h"

#include <algorithm>
#include <utility>

#include "common/options/tool.h"
#include "jobtools/jobcontent/linked_paths.h"
#include "jobtools/jobcontent/stored_paths.h"
#include "libqmcgen/url_coding.h"
#include "libqmrepo/files/write_to_disk.h"

using tool::say;
using tool::trace;

namespace {

constexpr std::int64_t kInvalidDentry = -1;

struct SearchedKind {
  DependencyKind kind;
  std::string_view type;
  std::string_view name;
};

constexpr SearchedKind kSearchedKinds[] = {
    {DependencyKind::Shell, "regularfile shell", "shell"},
    {DependencyKind::ConfigFile, "regularfile ascii", "ascii config file"},
    {DependencyKind::Unicode, "regularfile unicode", "unicode"},
    {DependencyKind::Elf, "regularfile elfobject", "elf"},
    {DependencyKind::Pe, "regularfile peobject", "pe"},
};

bool has_type_word(std::string_view text, std::string_view word) {
  return text.starts_with(word) && (text == word || text[word.size()] == ' ' || text[word.size()] == '\t');
}

std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\n\r")); }

std::string text_after_word(const std::string& text, std::string_view word) {
  return text.substr(std::min(word.size() + 1, text.size()));
}

}  // namespace

masterlist_type EntryProcessor::runPass(masterlist_type masterList) {
  masterList_ = std::move(masterList);
  // By index, because the targets of links join the list on the way.
  for (std::size_t i = 0; i < masterList_.size(); ++i, ++entryNumber_) process_one_entry(masterList_[i]);
  return std::exchange(delayList_, {});
}

void EntryProcessor::process_one_entry(masterlist_entry entry) {
  if (image_.already_seen(entry.path)) return trace(2, "entry (", describe(entry), " ) ignored, already seen.");
  if (found_in_do_not_add_list(rules_, entry.path))
    return trace(1, "contentload: '", entry.path, "' found in do not add list");

  image_.build_leading_directories(entry.path, entry.dentry);
  const Found found = classify_entry(entry);
  image_.remember(entry.path);
  if (found == Found::Nothing) return traceOutcome(entry, "could not be extracted!");
  if (found == Found::Directory) return traceOutcome(entry, "directory created.");
  if (found == Found::SymbolicLink) return traceOutcome(entry, "symlink created.");

  image_.create_special_symlink(entry.path);
  if (entry.kind == DependencyKind::None) return traceOutcome(entry, "is unknown kind.");
  if (entry.kind == DependencyKind::Other) return traceOutcome(entry, "is kind 'other'.");
  trace(1, "push ", std::ranges::find(kSearchedKinds, entry.kind, &SearchedKind::kind)->name,
        " to delaylist: ", describe(entry));
  delayList_.push_back(std::move(entry));
}

EntryProcessor::Found EntryProcessor::classify_entry(masterlist_entry& entry) {
  const std::string url = qm_path_to_url_or_exit(entry.path);
  if (entry.dentry == kInvalidDentry) {
    trace(1, "Cannot extract ", entry.path, " as dentry ", entry.dentry, " not valid");
    return Found::Nothing;
  }
  image_.add(entry.path, entry.dentry);

  std::string type;
  const int result =
      getFileTypeGivenDentryAndWriteFileToDisk(repo_, entry.dentry, url, /*flags=*/0, /*suppress_file_output=*/true,
                                               /*re_target_symlink=*/false, /*append=*/false, type);
  if (type.empty() || result != 0) {
    say("Command get file type (getFileTypeGivenDentryAndWriteFileToDisk) ",
        type.empty() ? "found file type unknown " : text::cat("failed   (", result, ") "), entry.dentry, " ", url);
    return Found::Nothing;
  }
  const Found found = interpret(first_line(type), entry);
  trace(2, "file type set", static_cast<int>(found));
  return found;
}

EntryProcessor::Found EntryProcessor::interpret(const std::string& type, masterlist_entry& entry) {
  trace(2, "type string '", type, "'");
  if (has_type_word(type, "directory")) {
    trace(2, "finds directory ");
    return Found::Directory;
  }
  if (has_type_word(type, "regularfile")) {
    entry.kind = kindOf(type, entry.path);
    trace(2, "finds file : ", type, "  type: ", static_cast<int>(entry.kind));
    return Found::RegularFile;
  }
  if (has_type_word(type, "symlink")) {
    const std::string written = text_after_word(type, "symlink");
    const std::string target = qm_url_to_path_or_exit(written);
    trace(2, "finds symlink ", target, " ", written);
    create_new_masterlist_entry(entry, canonicalize_path(target));
    return Found::SymbolicLink;
  }
  trace(2, "finds no line contentload recognizes: ", type);
  return Found::Nothing;
}

DependencyKind EntryProcessor::kindOf(const std::string& type, const std::string& path) const {
  if (found_in_do_not_parse_list(rules_, path)) {
    trace(1, "contentload: '", path, "' found in do not parse list");
    return DependencyKind::None;
  }
  for (const SearchedKind& searched : kSearchedKinds) {
    if (!has_type_word(type, searched.type)) continue;
    if (searched.kind != DependencyKind::ConfigFile || found_in_is_config_file_list(rules_, path)) return searched.kind;
  }
  return has_type_word(type, "regularfile unknownfiletype") ? DependencyKind::None : DependencyKind::Other;
}

void EntryProcessor::create_new_masterlist_entry(const masterlist_entry& link, const std::string& target) {
  const int base = settings_.baseOr(link.dentry);
  trace(2, " Now findVersion on ", target, " with base dentry ", base, " and arch ", settings_.architecture);
  std::string error;
  const std::vector<StoredPath> way = findThroughLinks(repo_, base, target, settings_.architecture, error);
  if (way.empty()) {
    return trace(2, "findVersion failed  <no name returned>  reason: ", error.empty() ? " <no reason given> " : error);
  }
  for (const auto& [path, dentry] : way) {
    masterlist_entry entry{.path = path, .dentry = dentry};
    trace(2, "masterlist entry  for symlink", masterList_.size(), ": adding ", describe(entry));
    masterList_.push_back(std::move(entry));
  }
}

void EntryProcessor::traceOutcome(const masterlist_entry& entry, const char* outcome) const {
  trace(1, "entry (", entryNumber_, ") ", describe(entry), " ", outcome);
}
