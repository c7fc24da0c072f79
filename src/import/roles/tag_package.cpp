#include "import/roles/tag_package.h"

#include <fstream>
#include <iterator>

std::unique_ptr<Repo> TagPackage::openRepository() const {
  std::string errmsg;
  auto repo = Repo::open(commandName(), database_, errmsg, Patience::Work);
  if (!repo) throw ToolFailure("Database (", database_, ") cannot be opened. Error: ", errmsg);
  return repo;
}

OptionTable TagPackage::toolOptions() {
  return {
      {"db", "d", "Use named Repository", "REPO", option::anyText(database_)},
      // Accepted for the scripts that pass it. Each importer has but one mode.
      {"mode", "m", "tag mode", "MODE", [](auto&, auto&) {}},
      {"importdir", "i", "directory containing OS", "DIR", option::anyText(importDirectory_)},
      {"idfile", "", "name of file containing package IDs", "FILENAME",
       [this](auto&, auto& path) { handleIdFile(path); }, OptionUse::Required},
  };
}

void TagPackage::handleIdFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw ToolFailure(kExceptionHeading, "Failed to open input file '", path, "'.");
  packageIds_.assign(std::istream_iterator<int>(file), {});
  if (packageIds_.empty()) throw ToolFailure(kExceptionHeading, "No package IDs found in input file '", path, "'.");
}
