// The list of stored files that wait to be placed, and how it is filled from seeds and from the answers of tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "jobtools/jobcontent/lines.h"

/// How a regular file is searched for what it needs. The numbers appear in the trace.
enum class DependencyKind { None, Shell, ConfigFile, Unicode, Elf, Pe, Other };

struct masterlist_entry {
  std::string path;
  /// Only for messages.
  std::int64_t inode = 0;
  std::int64_t dentry = 0;
  DependencyKind kind = DependencyKind::None;
};

using masterlist_type = std::vector<masterlist_entry>;

/// The entry as messages show it.
std::string describe(const masterlist_entry& entry);

struct ListFormat {
  /// The fields in their order: p(ath), i(node), d(entry).
  std::string_view order;
  std::string_view separators;
};
inline constexpr ListFormat kSeedFormat{"pid", kBlankMode};
inline constexpr ListFormat kListerFormat{"pdi", kBlankMode};
inline constexpr ListFormat kRequirementFormat{"dp", kBarMode};

std::int64_t parse_number_or_exit(const std::string& text, std::string_view field);

/// A dentry of 0 enters nothing.
void add_triple_entry(const std::string& path, const std::string& inode, const std::string& dentry,
                      masterlist_type& list);

/// Reads to the end of the stream; an unfinished last entry is dropped, and a read error ends the tool.
void read_triples(masterlist_type& list, std::FILE* stream, const ListFormat& format);
