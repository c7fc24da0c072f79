#include "engine/common_files.h"

#include "engine/job_run.h"
#include "libqmrepo/files/dentries.h"

namespace {

constexpr std::string_view kAllBelow = "/%";
constexpr const char* kPatterns[] = {"/dev/%", "/etc/makedev.d/%", "/etc/rc.d/init.d/functions", "/sbin/MAKEDEV"};

/// LIKE would read every path of the family, and make each build as slow as the family is large.
int findMatches(const JobRun& run, const std::string& pattern, std::vector<QMFileInfo>& files, std::string& error) {
  if (!pattern.ends_with(kAllBelow)) return findFilesByExactName(run.repo(), pattern, run.familyID(), files, error);
  return findFilesBelow(run.repo(), pattern.substr(0, pattern.size() - kAllBelow.size()), run.familyID(), files, error);
}

}  // namespace

void addCommonFiles(JobRun& run) {
  for (const char* pattern : kPatterns) {
    std::vector<QMFileInfo> files;
    std::string error;
    if (const int result = findMatches(run, pattern, files, error); result != 0 || files.empty()) {
      run.log.warning("No files found for pattern '", pattern, "', rc = ", result, " (reason: ", error, ")");
      continue;
    }
    for (const QMFileInfo& file : files) {
      if (const int result = run.contents.add(addFileToJobContents, file.fileID); result != 0) {
        run.log.error("FileID ", file.fileID, " not added to jobID ", run.settings.jobID, ", rc = ", result,
                      " (reason: ", run.contents.error(), ")");
      }
    }
  }
}
