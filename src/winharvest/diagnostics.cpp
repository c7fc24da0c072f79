#include "winharvest/diagnostics.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include "winharvest/base/disk.h"
#include "winharvest/base/progress.h"

namespace {

std::string FBuildTimeString(std::time_t time) {
  std::tm date{};
  ::gmtime_r(&time, &date);
  return text::cat(date.tm_mon + 1, '/', date.tm_mday, '/', date.tm_year + 1900);
}

}  // namespace

bool TestTarFile(const std::string& archivePath) {
  constexpr std::size_t kBlockSize = 65536;
  const std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return false;
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  int result = archive_read_open_filename(reader.get(), archivePath.c_str(), kBlockSize);
  archive_entry* entry = nullptr;
  while (result == ARCHIVE_OK && (result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    if (!archive_entry_pathname(entry) || archive_entry_size(entry) == 0) return false;
  }
  return result == ARCHIVE_EOF;
}

bool TestGeneratedTarFiles(const std::string& directory) {
  return std::ranges::all_of(disk::list(directory, ".cgz"),
                             [&](const std::string& name) { return TestTarFile(joinPath(directory, name)); });
}

void DumpMapList(const CopiedFiles& map) {
  print("Dumping map list.\n");
  for (const auto& [source, target, directory, dirId] : map) {
    if (!text::equalsIgnoringCase(source, target)) print('(', source, ')');
    print(target, " ==> ", dirId, ", ", directory, ".\n");
  }
}

void DumpInfSequenceList(const std::vector<std::string>& names) {
  print("Dumping inf sequence list.\n");
  for (const std::string& name : names) print(name, '\n');
}

void DumpTimeStrings(std::string_view name, std::time_t created, std::time_t accessed, std::time_t written) {
  print("Time stamps for ", name, " are CREATE:", FBuildTimeString(created), ", ACCESS:", FBuildTimeString(accessed),
        ", WRITE:", FBuildTimeString(written), ".\n");
}
