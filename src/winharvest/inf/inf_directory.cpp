/*
 * Lists the INF files of a directory and keeps one importer for each file loaded, keyed by its
 * found path.
 */
#include "winharvest/inf/inf_directory.h"

#include "winharvest/base/disk.h"

std::vector<std::string> InfDirectory::names() const {
  auto names = disk::list(path_, ".inf");
  std::erase_if(names, [&](const std::string& name) { return !disk::findFile(pathOf(name)) || climbsOut(name); });
  return names;
}

ImportInfFile* InfDirectory::load(std::string_view name) {
  const auto file = disk::findFile(confinedJoin(path_, name).value_or(""));
  if (!file) return nullptr;
  // Taken before the file is read, so a write during the read leaves an older time here and the
  // next load parses again.
  const auto modified = std::filesystem::last_write_time(*file);
  auto known = loaded_.find(*file);
  if (known == loaded_.end() || known->second.modified != modified) {
    // Map nodes do not move, so pointers returned earlier stay valid and show the new content
    // after a reload.
    known = loaded_.insert_or_assign(*file, Loaded{ImportInfFile(architecture_), modified}).first;
    known->second.importer.LoadFile(*file);
  }
  return &known->second.importer;
}
