#include "engine/path_instructions.h"

#include <queue>

#include "engine/job_run.h"
#include "libqmrepo/files/dentries.h"

namespace {

/// The parent of a family's topmost entries.
constexpr int kAboveTheRoot = 0;

/// The entry itself and, if it is a directory, its direct entries.
int changeEntry(JobRun& run, const QMFileInfo& entry, PathMode mode) {
  const bool adds = mode == PathMode::Add;
  const auto change = [&](const char* kind, const auto& addition, const auto& removal) {
    const int result = adds ? run.contents.add(addition, entry.fileID) : run.contents.remove(removal, entry.fileID);
    if (result < 0) {
      run.log.error("Failed to ", adds ? "add " : "remove ", kind, " '", entry.pathname, adds ? "' to" : "' from",
                    " job", because(run.contents.error()));
    }
    return result;
  };
  const int result = change("file", addFileToJobContents, removeFileFromJobContents);
  if (result < 0 || !entry.isDirectory) return result;
  return change("directory", addDirectoryToJobContents, removeDirectoryFromJobContents);
}

/// Every directory below `top`, level by level.
int changeSubdirectories(JobRun& run, int top, PathMode mode) {
  for (std::queue<int> pending({top}); !pending.empty(); pending.pop()) {
    // Thousands of directories in a row may hold no further one, and so cause no change.
    run.contents.giveWay();
    std::vector<QMFileInfo> entries;
    if (std::string error; getFilesForDirectory(run.repo(), run.familyID(), pending.front(), 0, entries, error) < 0) {
      run.log.error("Failed to find files for directory ID ", pending.front(), because(error));
      return -1;
    }
    for (const QMFileInfo& entry : entries) {
      // An entry has one parent, so a damaged tree can only lead in a circle by way of `top`.
      if (!entry.isDirectory || entry.fileID == kAboveTheRoot || entry.fileID == top) continue;
      pending.push(entry.fileID);
      if (const int result = changeEntry(run, entry, mode); result < 0) return result;
    }
  }
  return 0;
}

}  // namespace

int applyPathInstruction(JobRun& run, const std::string& path, PathMode mode) {
  if (path == "/") return changeSubdirectories(run, kAboveTheRoot, mode);
  const auto id = run.resolve(path);
  if (!id) return 0;

  const auto [entry, complaint] = readFileRecord(run.repo(), *id);
  if (!entry) {
    run.log.error(complaint);
    return -1;
  }
  const int result = changeEntry(run, *entry, mode);
  return result < 0 || !entry->isDirectory ? result : changeSubdirectories(run, *id, mode);
}
