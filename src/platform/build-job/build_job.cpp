#include "platform/build-job/build_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/lock_file.h"
#include "common/options/tool.h"
#include "common/paths.h"
#include "common/vocabulary/job_queue.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/job_contents.h"
#include "libqmrepo/jobs/progress.h"
#include "platform/build-job/image_builder.h"

namespace {

constexpr char kUsage[] = "usage: build-job -j JOB -t KIND -o PLATFORM -m b|d [-v]";

struct Request {
  int jobID = 0;
  BuildKind kind = {};
  JobPlatform platform = {};
  bool prepareOnly = false;
};

Request readRequest(int argc, char** argv) {
  std::string job, kind, platform, mode;
  const auto line = options::parse(argc, argv,
                                   {
                                       {'j', {}, options::store(job)},
                                       {'t', {}, options::store(kind)},
                                       {'o', {}, options::store(platform)},
                                       {'m', {}, options::store(mode)},
                                       {'v', {}, options::count(tool::verbosity)},
                                   });
  if (line.faulty || !line.operands.empty() || (mode != "b" && mode != "d")) tool::fail(kUsage);
  const auto number = [](const std::string& value) {
    const auto parsed = text::toNumber<int>(value);
    if (!parsed) tool::fail(kUsage);
    return *parsed;
  };
  return {number(job), BuildKind{number(kind)}, JobPlatform{number(platform)}, mode == "d"};
}

void requireBuildable(const Request& request) {
  if (request.platform == JobPlatform::LiveImport) tool::fail("No image can be made from a live-import recipe.");
  if (request.platform == JobPlatform::Basic || request.kind == BuildKind::Basic) {
    tool::fail("No image can be made from a source package: use a recipe of the type Lightweight or Reduced.");
  }
  if (request.platform != JobPlatform::Linux && request.platform != JobPlatform::Windows) {
    tool::fail("There is no platform ", static_cast<long>(request.platform), '.');
  }
  if (request.kind != BuildKind::Lightweight && request.kind != BuildKind::Standard) {
    tool::fail("There is no kind of build ", static_cast<int>(request.kind), '.');
  }
}

/// The job's actions, whose failures end the build.
class Progress {
 public:
  Progress(Repo* repo, int jobID) : jobID_(jobID), progress_(read(repo, jobID)) {}

  void record(const std::vector<JobProgress::Step>& steps) const {
    if (const auto refusal = tryRecord(steps)) tool::fail(*refusal);
  }

  /// Records the steps, or says why they cannot be.
  std::optional<std::string> tryRecord(const std::vector<JobProgress::Step>& steps) const {
    try {
      progress_.record(steps);
    } catch (const QMRepoException& error) {
      return text::cat("Cannot record the progress of job ", jobID_, ": ", error.message());
    }
    return std::nullopt;
  }

 private:
  static JobProgress read(Repo* repo, int jobID) {
    try {
      return {repo, jobID};
    } catch (const QMRepoException& error) {
      tool::fail("Cannot read job ", jobID, ": ", error.message());
    }
  }

  int jobID_;
  JobProgress progress_;
};

/// jobfill adds to what the job holds, which after an earlier build would be that build's files as well.
void takeOutEarlierBuilds(Repo* repo, int jobID) {
  std::string errmsg;
  if (removeBuildsFromJobContents(repo, jobID, errmsg) != 0) {
    tool::fail("Cannot take the earlier builds out of the contents of job ", jobID, ": ", errmsg);
  }
}

void build(Repo* repo, const Request& request, const Progress& progress, ImageBuilder& builder) {
  // Whoever finds the folder free knows that the build has ended, so it is taken before anything is recorded. It keeps
  // the last build until this one is recorded as started, so that the records still tell the truth if we end sooner.
  builder.takeFolder();
  progress.record({{kJobRequest, "start"}});
  if (!request.prepareOnly) progress.record({{kJobBuild, "start"}});
  builder.clearFolder();
  requireBuildable(request);
  takeOutEarlierBuilds(repo, request.jobID);
  // Windows programs name many libraries that they load only if they are there.
  builder.fillJob(request.platform == JobPlatform::Linux ? UnmetNeeds::Fail : UnmetNeeds::Pass);
  if (request.prepareOnly) return progress.record({{kJobRequest, "finish"}});

  builder.writeTree();
  const auto size = builder.packTree();
  progress.record({{kJobBuild, "size", std::to_string(size)}, {kJobBuild, "finish"}, {kJobRequest, "finish"}});
}

/// An upgrade changes the programs and the repository together, holding the lock of the installation alone until both
/// are of its release. A build shares the lock for as long as it runs, so it waits for an upgrade that runs, and the
/// next one waits for it. It passes the gate first, which an upgrade takes before it waits for the builds that run, so
/// that a build that starts while the upgrade waits waits for the upgrade, rather than keep it waiting.
LockFile shareInstallation() {
  LockFile gate(paths::installed("var/install.gate"), kInstallLockMode);
  LockFile installation(paths::installed("var/install.lock"), kInstallLockMode);
  bool said = false;
  const auto waiting = [&] {
    if (std::exchange(said, true)) return;
    tool::say("build-job: waiting for the install of ", paths::installed("").parent_path().native(), " to end");
  };
  if (!gate.shareIfFree()) {
    waiting();
    gate.share();
  }
  if (!installation.shareIfFree()) {
    waiting();
    installation.share();
  }
  return installation;
}

/// Whether `program` leads into the folder `releases`, or is missing. A file of its own there, or a link that leads
/// elsewhere, is the administrator's, such as a script that starts the release's build-job in a way of its own.
bool leadsIntoReleases(const std::filesystem::path& program, const std::filesystem::path& releases) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(program, error);
  if (error) return !std::filesystem::exists(std::filesystem::symlink_status(program, error));
  const std::filesystem::path led = std::filesystem::weakly_canonical(program.parent_path() / target, error);
  return !error && led.native().starts_with(releases.native() + '/');
}

/// Whether this build-job is one of the installation's releases, but not the one that sbin/build-job leads into now:
/// an upgrade switched to another while it started or waited. One that lies elsewhere, as a stage's does, is run as
/// it is, and so is every one where sbin/build-job is the administrator's, which would start this again.
bool isReplacedRelease() {
  std::error_code unknown;
  const std::filesystem::path running = std::filesystem::read_symlink("/proc/self/exe", unknown);
  const std::filesystem::path releases = std::filesystem::weakly_canonical(paths::installed("releases"), unknown);
  const std::filesystem::path program = paths::installed("sbin/build-job");
  if (unknown || !running.native().starts_with(releases.native() + '/') || !leadsIntoReleases(program, releases)) {
    return false;
  }
  struct stat self {
  }, installed{};
  if (::stat("/proc/self/exe", &self) != 0) throwSystemError("cannot look at the program that runs");
  // A release without build-job is another all the same, and starting it says why it cannot be.
  if (::stat(program.c_str(), &installed) != 0) return true;
  return self.st_dev != installed.st_dev || self.st_ino != installed.st_ino;
}

/// Goes on as the installation's build-job, in this process, so that the build runs the programs of the release that
/// is installed now, on a repository of that release.
[[noreturn]] void becomeInstalledRelease(char** argv) {
  const auto program = paths::installed("sbin/build-job");
  tool::trace(1, "build-job: ", paths::installed("").parent_path().native(),
              " has been upgraded since this build-job started; the new release's build-job builds the job");
  ::execv(program.c_str(), argv);
  tool::fail("Cannot start ", program.native(),
             ", the build-job of the release that is installed now: ", std::strerror(errno));
}

}  // namespace

int buildJob(int argc, char** argv) {
  const Request request = readRequest(argc, argv);
  // qmjobd passes on umask 0, under which the image's root and the archive would be writable by others.
  umask(S_IWGRP | S_IWOTH);
  const LockFile installation = shareInstallation();
  if (isReplacedRelease()) becomeInstalledRelease(argv);
  const auto repo = openRepository(paths::repository());
  const Progress progress(repo.get(), request.jobID);
  ImageBuilder builder(request.jobID);
  try {
    build(repo.get(), request, progress, builder);
  } catch (const std::exception& failure) {
    // Told once it is true: whoever reads the build's log or its last word finds the job's error and no image. One
    // that cannot be recorded is told all the same, and then why.
    builder.abandon();
    const auto refusal = progress.tryRecord({{kJobBuild, "error", withoutStatement(failure.what())}});
    builder.logFailure(failure.what());
    tool::say("Job ", request.jobID, " failed: ", failure.what());
    if (refusal) tool::fail(*refusal);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
