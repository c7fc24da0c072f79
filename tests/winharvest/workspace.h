// A private folder in which a test lays out media and runs the real harvester.
#pragma once

#include <gmock/gmock.h>

#include <map>

#include "common/files.h"
#include "support/programs.h"

class Workspace : public testing::Test {
 protected:
  using Files = std::map<std::string, std::string>;

  Workspace() { std::filesystem::create_directory(folder_ / "p"); }

  std::string path(std::string_view name) const { return folder_ / name; }
  bool exists(std::string_view name) const { return std::filesystem::exists(path(name)); }
  std::string get(std::string_view name) const { return readFile(path(name)); }
  void put(std::string_view name, std::string_view bytes) const;

  /// Packs with gcab. A "@@" in a member's name becomes "..", which gcab itself would not store.
  void putCabinet(std::string_view name, const Files& members) const;
  /// Packs with mscompress.
  void putCompressed(std::string_view name, std::string_view bytes) const;

  /// Runs a tool in the folder, expects it to succeed and returns what it printed.
  std::string tool(std::vector<std::string> arguments, std::string_view directory = ".",
                   std::string_view input = {}) const;
  /// Runs the harvester in the folder; the words are separated by blanks.
  Captured harvest(std::string_view words) const;

  /// What GNU cpio makes of an archive: the names in their order, and the regular files.
  std::vector<std::string> namesIn(std::string_view archive) const;
  Files filesIn(std::string_view archive) const;
  static Files filesBelow(const std::filesystem::path& directory);

 private:
  TemporaryDirectory folder_;
};

/// Overwrites bytes with a little-endian number.
void poke(std::string& bytes, std::size_t offset, std::uint32_t number, std::size_t width = 4);
