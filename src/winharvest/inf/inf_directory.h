// The INF files of one directory. A run reads them for several purposes, and each is parsed only once.
#pragma once

#include <filesystem>
#include <map>

#include "winharvest/inf/import_inf_file.h"

class InfDirectory {
 public:
  InfDirectory(std::string path, Architecture architecture)
      : path_(std::move(path)), architecture_(std::move(architecture)) {}

  const std::string& path() const { return path_; }
  std::string pathOf(std::string_view name) const { return joinPath(path_, name); }

  /// The names that end in ".inf", sorted.
  std::vector<std::string> names() const;

  /// The importer of a file, parsed anew only if the file was rewritten. Null if the directory holds no such file.
  ImportInfFile* load(std::string_view name);

 private:
  struct Loaded {
    ImportInfFile importer;
    std::filesystem::file_time_type modified;
  };

  std::string path_;
  Architecture architecture_;
  std::map<std::string, Loaded> loaded_;
};
