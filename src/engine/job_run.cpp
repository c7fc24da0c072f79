#include "engine/job_run.h"

#include <Poco/Exception.h>

#include "common/options/tool_failure.h"
#include "libqmcgen/user.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/files/dentries.h"
#include "libqmrepo/files/find_version.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/record/loaded.h"

namespace {

std::unique_ptr<Repo> openFor(const FillSettings& settings, const std::string& program) {
  if (settings.jobID <= 0) throw ToolFailure("Invalid JobID (", settings.jobID, ")");
  std::string error;
  auto repo = Repo::open(program, settings.database, error);
  if (!repo) throw ToolFailure("Database (", settings.database, ") cannot be opened. Error: ", error);
  return repo;
}

template <class Self>
Self readRecord(Repo* repo, const char* noun, int id) {
  try {
    return loaded<Self>(repo, id);
  } catch (const QMNoMatchException&) {
    throw ToolFailure("No data returned for ", noun, ' ', id, '.');
  } catch (const QMRepoException& failure) {
    throw ToolFailure("Failed to get data for ", noun, ' ', id, because(failure.message()));
  }
}

std::vector<QMExclusion> readExclusions(Repo* repo, int familyID) {
  std::vector<QMExclusion> exclusions;
  if (std::string error; getExclusions(repo, familyID, exclusions, error) < 0) {
    throw ToolFailure("Failed to get package exclusions for family ID ", familyID, because(error));
  }
  return exclusions;
}

QMFileInfo readBaseFile(Repo* repo, int id) {
  std::string complaint;
  const auto file = readFileRecord(repo, id, complaint);
  if (!file) throw ToolFailure(complaint);
  return *file;
}

void checkOwner(const std::string& user, Log log) {
  log.debug("Job user = ", user);
  long uid = 0;
  std::vector<std::string> groups;
  if (getPasswdInfoForUser(user, uid, groups) != GoodInfo) throw ToolFailure("Cannot get info for user '", user, "'");
}

}  // namespace

JobRun::JobRun(const FillSettings& commandLine, Log logger, const std::string& program)
    : settings(commandLine),
      log(logger),
      repository(openFor(settings, program)),
      job(readRecord<QMJobInfo>(repo(), "job", settings.jobID)),
      recipe(readRecord<QMRecipeInfo>(repo(), "recipe", job.getRecipeID())),
      exclusions(readExclusions(repo(), familyID())),
      baseFile(readBaseFile(repo(), recipe.getBaseObjectID())),
      contents(repo(), settings.jobID, log) {
  // An exclusion without an architecture, which is what the helpers of system-type modules make, holds for every one.
  std::erase_if(exclusions, [&](const QMExclusion& exclusion) {
    return !exclusion.arch.empty() && exclusion.arch != architecture();
  });
  checkOwner(job.getUserName(), log);
}

std::optional<int> JobRun::resolve(const std::string& path) const {
  std::string found;
  std::string error;
  const int id = findVersion(repo(), baseFile.fileID, path, architecture(), /*exact=*/1, found, error);
  if (id <= 0 || found != path) return std::nullopt;
  return id;
}

std::optional<QMFileInfo> JobRun::fileWithID(int id) const {
  std::string complaint;
  return readFileRecord(repo(), id, complaint);
}

bool JobRun::isWindowsFamily() const {
  const char* reading = "family data type";
  try {
    const auto family = loaded<QMFamily>(repo(), familyID());
    reading = "platform data";
    const auto platform = loaded<QMPlatformGraph>(repo(), family.getOS());
    const auto windows = loaded<QMPlatformGraph>(repo(), QM_PLATFORM_LABEL_WINDOWS);
    return platform.getLabel() == windows.getLabel() || windows.isParentOf(platform);
  } catch (const QMRepoException& failure) {
    throw Poco::Exception(
        text::cat("Failed to get ", reading, " for recipe '", recipe.getName(), "'", because(failure.message())));
  }
}

std::optional<QMFileInfo> readFileRecord(Repo* repo, int id, std::string& complaint) {
  std::vector<QMFileInfo> files;
  if (std::string error; getQMFileInfoForFileID(repo, id, files, error) < 0) {
    complaint = text::cat("Failed to find file for ID ", id, because(error));
  } else if (files.empty()) {
    complaint = text::cat("No file exists with ID ", id, '.');
  } else {
    return files.front();
  }
  return std::nullopt;
}
