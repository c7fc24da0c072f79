#include "engine/job_run.h"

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
  auto repo = Repo::open(program, settings.database, error, Patience::Work);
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
  auto [file, complaint] = readFileRecord(repo, id);
  if (!file) throw ToolFailure(complaint);
  return std::move(*file);
}

void checkOwner(const std::string& user, Log log) {
  log.debug("Job user = ", user);
  long uid = 0;
  std::vector<std::string> groups;
  if (getPasswdInfoForUser(user, uid, groups) != GoodInfo) throw ToolFailure("Cannot get info for user '", user, "'");
}

}  // namespace

struct JobRun::Start {
  std::unique_ptr<Repo> repository;
  QMJobInfo job;
  QMRecipeInfo recipe;
  QMFileInfo baseFile;
  std::vector<QMExclusion> exclusions;

  static Start read(const FillSettings& settings, const std::string& program) {
    auto repository = openFor(settings, program);
    Repo* repo = repository.get();
    auto job = readRecord<QMJobInfo>(repo, "job", settings.jobID);
    auto recipe = readRecord<QMRecipeInfo>(repo, "recipe", job.getRecipeID());
    auto exclusions = readExclusions(repo, recipe.getFamilyID());
    auto baseFile = readBaseFile(repo, recipe.getBaseObjectID());
    // An exclusion without an architecture, which is what the helpers of system-type modules make, holds for every one.
    std::erase_if(exclusions, [&](const QMExclusion& exclusion) {
      return !exclusion.arch.empty() && exclusion.arch != baseFile.packageArchitecture;
    });
    return {.repository = std::move(repository),
            .job = std::move(job),
            .recipe = std::move(recipe),
            .baseFile = std::move(baseFile),
            .exclusions = std::move(exclusions)};
  }
};

JobRun::JobRun(const FillSettings& commandLine, Log logger, const std::string& program)
    : JobRun(commandLine, logger, Start::read(commandLine, program)) {
  checkOwner(job.getUserName(), log);
}

// Each member but the writer takes what was read, whatever order they are declared in. The writer needs the
// repository, which is declared before it.
JobRun::JobRun(const FillSettings& commandLine, Log logger, Start start)
    : settings(commandLine),
      log(logger),
      repository(std::move(start.repository)),
      job(std::move(start.job)),
      recipe(std::move(start.recipe)),
      exclusions(std::move(start.exclusions)),
      baseFile(std::move(start.baseFile)),
      contents(repository.get(), commandLine.jobID, logger) {}

std::optional<int> JobRun::resolve(const std::string& path) const {
  std::string found;
  std::string error;
  const int id = findVersion(repo(), baseFile.fileID, path, architecture(), /*exact=*/1, found, error);
  if (id <= 0 || found != path) return std::nullopt;
  return id;
}

std::optional<QMFileInfo> JobRun::fileWithID(int id) const { return readFileRecord(repo(), id).file; }

bool JobRun::isWindowsFamily() const {
  const char* reading = "family data type";
  try {
    const auto family = loaded<QMFamily>(repo(), familyID());
    reading = "platform data";
    return loaded<QMPlatformGraph>(repo(), family.getOS()).isWithin(QM_PLATFORM_LABEL_WINDOWS);
  } catch (const QMRepoException& failure) {
    throw ToolFailure(ToolFailure::Status::Software, kExceptionHeading, "Failed to get ", reading, " for recipe '",
                      recipe.getName(), "'", because(failure.message()));
  }
}

FileRecord readFileRecord(Repo* repo, int id) {
  std::vector<QMFileInfo> files;
  if (std::string error; getQMFileInfoForFileID(repo, id, files, error) < 0) {
    return {.complaint = text::cat("Failed to find file for ID ", id, because(error))};
  }
  if (files.empty()) return {.complaint = text::cat("No file exists with ID ", id, '.')};
  return {.file = std::move(files.front())};
}
