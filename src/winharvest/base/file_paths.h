// The table of the files of a package: where each comes from and where it goes.
//
// Map files, archives and path lists all follow the order of these tables, so that order is fixed: by the sum of the
// key's bytes modulo 997, and among equal sums the newest first.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct FilePathEntry {
  /// Nearly always the target directory joined with the file's name on the medium.
  std::string key;
  /// Empty for the root of the drive, which is not the same as having none.
  std::optional<std::string> targetPath = {};
  /// Empty if the file keeps its name.
  std::string targetName = {};
  std::string securityDescriptor = {};
  /// The directory on the medium. Empty for the medium's root, which is not the same as having none.
  std::optional<std::string> sourcePath = {};

  std::string_view sourceFileName() const;
  std::string_view targetFileName() const;
};

/// Entries by key, ignoring case.
class HashTable {
 public:
  /// Adds the entry, or takes over the values that it has into the stored one. An empty key is ignored.
  void Set(FilePathEntry entry);
  const FilePathEntry* FindKey(std::string_view key) const;
  bool FContains(std::string_view key) const { return FindKey(key) != nullptr; }
  std::size_t CElem() const { return entries_.size(); }

  std::vector<const FilePathEntry*> entries() const;
  /// The first entry whose key has this trailing name.
  const FilePathEntry* findFile(std::string_view name) const;

  static int ComputeHashIndex(std::string_view key);

 private:
  std::deque<FilePathEntry> entries_;
  std::unordered_map<std::string, std::size_t> positions_;
};

/// The first placement of a key stands; up to three more with other target directories are kept behind it.
class FilePaths {
 public:
  void AddPath(const FilePathEntry& entry);
  void MergeFilePathsList(const FilePaths& other);

  bool FContains(std::string_view key) const { return primary().FContains(key); }
  std::optional<std::string_view> GetTargetFileName(std::string_view key) const;
  const FilePathEntry* FFindFile(std::string_view name) const { return primary().findFile(name); }
  std::size_t CElem() const;

  /// The first placements, then the second ones, and so on.
  std::vector<const FilePathEntry*> entries() const;

  /// The map file; empty for an empty table.
  std::string DumpAllXmlPaths() const;
  /// Lines of `name:/directory:target name:descriptor`, as the reconciliation reads them.
  std::string DumpAllPaths() const;
  /// The file names of the first placements, as Windows lines.
  std::string DumpPrimaryKey() const;

 private:
  const HashTable& primary() const { return tables_.front(); }

  std::array<HashTable, 4> tables_;
};

/// Adds a file whose `key` is just its name, under its target directory and that name. A file that would climb out of
/// the tree it is unpacked into is left out.
void AddPathWrapper(FilePathEntry file, FilePaths& paths);
