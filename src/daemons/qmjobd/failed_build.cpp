#include "daemons/qmjobd/failed_build.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/build_lock.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/jobs/progress.h"
#include "libqmrepo/sqlite/stmt.h"

namespace {

constexpr char kUnseenEnd[] = "build-job ended while no job daemon waited for it";
constexpr char kUnrecordedStart[] = "build-job ended before it recorded the start of the build";

void log(const auto&... pieces) { QMLoggerLogmsg(text::cat(pieces...)); }

/// Why the build has failed, if it has.
using FailureTest = std::function<std::optional<std::string>(const JobProgress&)>;

/// Records the build as failed if it has failed, and logs it. Throws QMRepoException.
void recordIfFailed(Repo* repo, int jobID, const FailureTest& failure) {
  const JobProgress progress(repo, jobID);
  const auto reason = failure(progress);
  if (!reason) return;
  progress.record({{kJobBuild, "error", *reason}});
  log("Recorded job ", jobID, " as failed: ", *reason);
}

/// Whether the job has a folder now; an error says nothing, and so may be one.
bool mayHaveFolder(int jobID) {
  std::error_code error;
  return std::filesystem::exists(jobFolder(jobID), error) || error;
}

/// Logs the line at the first failure of a run, which `failing` keeps.
void noteFirstFailure(bool& failing, const std::string& line) {
  if (!std::exchange(failing, true)) log(line);
}

}  // namespace

void endLeftovers(const std::string& jobId) {
  const auto id = text::toNumber<int>(jobId);
  if (!id) return;
  try {
    // Another build of the job holds the folder, and has ended what this one left.
    if (const auto lock = BuildLock::takeIfFree(*id); lock && lock->hasFolder()) lock->mark().endLeftovers();
  } catch (const std::system_error& error) {
    log("Cannot end what the build of job ", jobId, " left running: ", error.what());
  } catch (const std::runtime_error& error) {
    // There is nothing else to do about what does not end.
    log(error.what());
  }
}

void noteUnknownEnd(const std::string& jobId, const std::system_error& error, bool& failing) {
  noteFirstFailure(failing, text::cat("Cannot tell whether the build of job ", jobId,
                                      " still runs, so it is taken as running, and looked at again: ", error.what()));
}

void UnseenBuilds::check(const std::vector<int>& queued) {
  // A build-job that somebody runs by hand may begin at any time, so every look looks for them.
  try {
    for (const int jobID : jobsNotEnded(repo_)) running_.try_emplace(jobID);
    searchFailing_ = false;
  } catch (const QMRepoException& error) {
    noteFirstFailure(searchFailing_,
                     text::cat("Cannot look for builds that no job daemon waits for, so they are looked for again: ",
                               failureInOneLine(error.message())));
  }
  std::erase_if(running_, [&](const auto& job) { return std::ranges::find(queued, job.first) != queued.end(); });
  for (auto job = running_.begin(); job != running_.end();) {
    job = stillRuns(job->first, job->second) ? std::next(job) : running_.erase(job);
  }
}

void UnseenBuilds::add(int jobID) { running_.try_emplace(jobID); }

void UnseenBuilds::ended(int jobID, std::time_t started, const std::string& reason) {
  Build build{.seen = SeenEnd{started, reason}};
  if (!stillRuns(jobID, build)) return;
  running_.insert_or_assign(jobID, std::move(build));
}

bool UnseenBuilds::recorded(int jobID, Build& build, const auto& failure) const {
  try {
    recordIfFailed(repo_, jobID, failure);
  } catch (const QMRepoException& error) {
    // Nobody else records it: a later look does, once the repository takes it.
    noteFirstFailure(build.failing, text::cat("Cannot record job ", jobID, " as failed yet, so it is looked at again: ",
                                              failureInOneLine(error.message())));
    return false;
  }
  return true;
}

bool UnseenBuilds::stillRuns(int jobID, Build& build) const {
  if (const auto& seen = build.seen) {
    return !recorded(jobID, build, [&](const JobProgress& progress) {
      return progress.endedSince(seen->started) ? std::nullopt : std::optional(seen->reason);
    });
  }
  std::optional<BuildLock> lock;
  try {
    lock = BuildLock::takeIfFree(jobID);
  } catch (const std::system_error& error) {
    noteUnknownEnd(text::cat(jobID), error, build.failing);
    return true;
  }
  if (!lock) {
    build.failing = false;
    if (!std::exchange(build.told, true)) {
      log("The build of job ", jobID, ", which this job daemon did not start, still runs.");
    }
    return true;
  }
  // Held, the lock keeps a new build of the job from starting meanwhile.
  try {
    if (lock->hasFolder()) lock->mark().endLeftovers();
  } catch (const std::exception& error) {
    log(error.what());
  }
  return !recorded(jobID, build, [&](const JobProgress& progress) -> std::optional<std::string> {
    const auto stage = progress.stage();
    // Without a folder the lock keeps nothing from starting, and a build-job run by hand meanwhile has taken the folder
    // by the time it records its start, which this look may have read.
    if (!lock->hasFolder() && stage != JobProgress::Stage::Ended && mayHaveFolder(jobID)) return std::nullopt;
    if (stage == JobProgress::Stage::UnderWay) return kUnseenEnd;
    // A job that still waits in the queue has no folder yet.
    if (stage == JobProgress::Stage::Unrecorded && lock->hasFolder()) return kUnrecordedStart;
    return std::nullopt;
  });
}
