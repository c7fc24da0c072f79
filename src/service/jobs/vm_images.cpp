#include "service/jobs/vm_images.h"

#include <sys/stat.h>

#include <cstring>
#include <regex>

#include "common/paths.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"

namespace fs = std::filesystem;

namespace {

/// The first of those that were modified last.
std::string newestOf(const std::vector<fs::path>& entries) {
  std::string newest;
  std::time_t newestTime = 0;
  for (const fs::path& entry : entries) {
    if (struct stat status{}; ::lstat(entry.c_str(), &status) != 0) {
      const char* reason = std::strerror(errno);
      QMLoggerLogmsg(text::cat("Warning: Problem lstating ", entry.filename().native(), " errno=", reason));
    } else if (status.st_mtime > newestTime) {
      newest = entry;
      newestTime = status.st_mtime;
    }
  }
  return newest;
}

}  // namespace

std::string vmImageTag(int machineID, int jobID) { return text::cat("Machine-", machineID, "-Job-", jobID, '-'); }

std::string VMImages::findLatestVMImageForJob(int machineID, int jobID) {
  const std::string tag = vmImageTag(machineID, jobID);
  for (std::size_t kind = 0; kind < vmImageKinds.size(); ++kind) {
    std::optional<EntriesByTag>& folder = folders_[kind];
    if (!folder) folder = readFolder(vmImageKinds[kind]);
    if (std::string image = newestOf((*folder)[tag]); !image.empty()) return image;
  }
  return {};
}

VMImages::EntriesByTag VMImages::readFolder(const VMImageKind& kind) {
  static const std::regex anyTag("Machine-[0-9]+-Job-[0-9]+-");
  EntriesByTag entries;
  try {
    for (const fs::path& entry : fs::directory_iterator(paths::installed(text::cat("var/qmadmin/", kind.name, 's')))) {
      const std::string name = entry.filename();
      for (std::sregex_iterator tag(name.begin(), name.end(), anyTag), end; tag != end; ++tag) {
        entries[tag->str()].push_back(entry);
      }
    }
  } catch (const fs::filesystem_error& error) {
    QMLoggerLogmsg(text::cat("Warning: Problem opening ", kind.name, "s directory. errno=", error.code().message()));
  }
  return entries;
}
