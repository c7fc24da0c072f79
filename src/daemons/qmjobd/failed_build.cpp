#include "daemons/qmjobd/failed_build.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/build_lock.h"
#include "common/kept_list.h"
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

/// Records the build as failed if it has failed, and logs it. Throws QMRepoException, and std::system_error if the
/// test cannot tell.
void recordIfFailed(Repo* repo, int jobID, const FailureTest& failure) {
  const JobProgress progress(repo, jobID);
  const auto reason = failure(progress);
  if (!reason) return;
  progress.record({{kJobBuild, "error", *reason}});
  log("Recorded job ", jobID, " as failed: ", shownLine(*reason));
}

/// Whether a build-job has made the folder since `lock` found none; an error says nothing, and so may be one.
bool mayHaveFolderSince(const BuildLock& lock) {
  try {
    return lock.folderCameSince();
  } catch (const std::system_error&) {
    return true;
  }
}

/// Logs the line at the first failure of a run, which `failing` keeps.
void noteFirstFailure(bool& failing, const std::string& line) {
  if (!std::exchange(failing, true)) log(line);
}

/// For a job that is gone, which no later look brings back: the look is done.
bool dropGone(int jobID, std::string_view first, std::string_view why) {
  log("Cannot record job ", jobID, " as failed, so it is not looked at again", first, ": ", why);
  return true;
}

void noteRefusedRecord(bool& failing, int jobID, std::string_view why) {
  noteFirstFailure(failing, text::cat("Cannot record job ", jobID, " as failed yet, so it is looked at again: ", why));
}

/// The daemon waits for nobody's process between two jobs: what it cannot tell within a moment it names, and the folder
/// stays without its note, so that the next build of the job looks for it again, with the whole patience.
constexpr std::chrono::seconds kNoPatience{0};

/// Ends what the builds that had the folder left running, and logs what it ended and what does not end: there is
/// nothing else to do about it.
void endLeftoversOf(int jobID, BuildLock& lock) {
  try {
    const Leftovers found = lock.endLeftovers(kNoPatience);
    if (!found.ended.empty()) {
      log("Ended what the build of job ", jobID, " left running: ", text::join(found.ended, ", "));
    }
    for (const std::string& process : found.passedOver) {
      log("Passed over while ending what the build of job ", jobID, " left running: ", process);
    }
  } catch (const std::system_error& error) {
    log("Cannot end what the build of job ", jobID, " left running: ", error.what());
  } catch (const std::runtime_error& error) {
    log(error.what());
  }
}

}  // namespace

bool endLeftovers(const std::string& jobId) {
  const auto id = text::toNumber<int>(jobId);
  if (!id) return true;
  std::optional<BuildLock> lock;
  try {
    lock = BuildLock::takeIfFree(*id);
  } catch (const std::system_error& error) {
    log("Cannot end what the build of job ", jobId, " left running: ", error.what());
    return true;
  }
  if (!lock) return false;
  endLeftoversOf(*id, *lock);
  return true;
}

bool buildBegan(Repo* repo, int jobID, const BuildLock& lock) {
  return lock.hasFolder() || JobProgress(repo, jobID).stage() != JobProgress::Stage::Unrecorded;
}

void noteUnknownEnd(const std::string& jobId, const std::system_error& error, bool& failing) {
  noteFirstFailure(failing, text::cat("Cannot tell whether the build of job ", jobId,
                                      " still runs, so it is taken as running, and looked at again: ", error.what()));
}

UnseenBuilds::Look UnseenBuilds::check(const std::vector<int>& queued) {
  Look look;
  for (auto kept = failures_.begin(); kept != failures_.end();) {
    Failure& failure = kept->second;
    const bool identified = failure.failure.identity.has_value();
    const bool waiting = waits(kept->first, failure, look.again);
    look.keptChanged |= !waiting || identified != failure.failure.identity.has_value();
    kept = waiting ? std::next(kept) : failures_.erase(kept);
  }
  // A build-job that somebody runs by hand may begin at any time, so every look looks for them.
  try {
    for (const int jobID : jobsNotEnded(repo_)) running_.try_emplace(jobID);
    searchFailing_ = false;
  } catch (const QMRepoException& error) {
    noteFirstFailure(searchFailing_,
                     text::cat("Cannot look for builds that no job daemon waits for, so they are looked for again: ",
                               failureInOneLine(error.message())));
  }
  // The failure that waits for its record is the end of the build that the repository has not recorded.
  std::erase_if(running_, [&](const auto& job) {
    return std::ranges::find(queued, job.first) != queued.end() || failureOf(job.first) != failures_.end();
  });
  for (auto job = running_.begin(); job != running_.end();) {
    job = stillRuns(job->first, job->second) ? std::next(job) : running_.erase(job);
  }
  return look;
}

void UnseenBuilds::add(int jobID) { running_.try_emplace(jobID); }

void UnseenBuilds::ended(const JobQueueEntry& job, const std::optional<LastRecord>& beforeStart,
                         const std::string& reason, bool leftovers) {
  // The queue holds only job ids.
  const auto id = text::toNumber<int>(job.jobId);
  if (!id) return;
  Failure failure{.failure = {job, beforeStart, std::nullopt, reason}, .leftovers = leftovers};
  std::vector<JobQueueEntry> again;
  const bool waiting = waits(*id, failure, again);
  if (const auto earlier = failureOf(*id); earlier != failures_.end()) failures_.erase(earlier);
  if (waiting) failures_.emplace_back(*id, std::move(failure));
}

void UnseenBuilds::takeUp(const std::vector<UnrecordedFailure>& failures) {
  for (const UnrecordedFailure& failure : failures) {
    const auto id = text::toNumber<int>(failure.job.jobId);
    if (!id) continue;
    // The last daemon may have ended before it could end what the build left.
    Failure taken{.failure = failure, .takenUp = true, .leftovers = true};
    if (const auto kept = failureOf(*id); kept != failures_.end()) {
      kept->second = std::move(taken);
    } else {
      failures_.emplace_back(*id, std::move(taken));
    }
  }
}

bool UnseenBuilds::waitsForAHeldFolder() const {
  return std::ranges::any_of(failures_, [](const auto& failure) { return failure.second.held; });
}

std::vector<UnrecordedFailure> UnseenBuilds::kept() const {
  std::vector<UnrecordedFailure> kept;
  for (const auto& [jobID, failure] : failures_) kept.push_back(failure.failure);
  return kept;
}

std::vector<std::pair<int, UnseenBuilds::Failure>>::iterator UnseenBuilds::failureOf(int jobID) {
  return std::ranges::find(failures_, jobID, &std::pair<int, Failure>::first);
}

bool UnseenBuilds::recorded(int jobID, bool& failing, const auto& failure) const {
  return recorded(jobID, failing, failure, [&](const std::string& why) { return dropGone(jobID, "", why); });
}

bool UnseenBuilds::recorded(int jobID, bool& failing, const auto& failure, const auto& gone) const {
  try {
    recordIfFailed(repo_, jobID, failure);
  } catch (const QMNoMatchException& error) {
    return gone(failureInOneLine(error.message()));
  } catch (const QMRepoException& error) {
    // Nobody else records it: a later look does, once the repository takes it.
    noteRefusedRecord(failing, jobID, failureInOneLine(error.message()));
    return false;
  } catch (const std::system_error& error) {
    noteRefusedRecord(failing, jobID, error.what());
    return false;
  }
  return true;
}

bool UnseenBuilds::waits(int jobID, Failure& kept, std::vector<JobQueueEntry>& again) const {
  auto& [job, beforeStart, identity, reason] = kept.failure;
  const auto later = [&] {
    log("A later build of job ", jobID,
        " has begun, so the failure of the one before is not recorded: ", shownLine(reason));
    return std::optional<std::string>();
  };
  bool held = false;
  // What the build left is ended before its failure is dropped, as it is below before the failure is recorded.
  const auto gone = [&](const std::string& why) {
    // The look may have found the folder held before it found the job gone: the folder is looked at again.
    held = false;
    return kept.leftovers ? leftoversOfGoneJobEnded(jobID, kept, why, held) : dropGone(jobID, "", why);
  };
  // Taken, the folder is held until the failure is written: a build-job that waits for it records its start after it.
  std::optional<BuildLock> lock;
  // The job has been read by now: one that is gone is not recorded, whatever its folder is.
  const auto record = [&](const JobProgress& progress) -> std::optional<std::string> {
    lock = BuildLock::takeIfFree(jobID);
    if (!lock) {
      // Whoever holds the folder, an upgrade or a build-job that waited for it, may hold it for long; what is recorded
      // meanwhile comes of a later build, which takes the folder before it records anything. The folder is there.
      held = true;
      if (!identity) identity = FailedBuildIdentity{true, progress.lastRecord()};
      return std::nullopt;
    }
    if (std::exchange(kept.leftovers, false)) endLeftoversOf(jobID, *lock);
    // Held, the lock keeps every other build-job of the job out, unless there is no folder: a build-job takes the
    // folder before it records its start, so one that has it now may have recorded the start that this look read.
    // One that has made it since an earlier look, where the build had none, may have recorded nothing yet.
    const auto last = progress.lastRecord();
    const auto stage = progress.stage();
    if (lock->folderCameSince() || (identity && !identity->tookFolder && lock->hasFolder())) return later();
    if (!identity) {
      identity = FailedBuildIdentity{buildBegan(repo_, jobID, *lock), last};
    } else if (last != identity->lastRecord) {
      return later();
    }
    if (kept.takenUp && !identity->tookFolder) {
      log("The build of job ", jobID,
          " whose failure the last job daemon kept never began, so the job is built again.");
      again.push_back(job);
      return std::nullopt;
    }
    // A build that recorded nothing since it started failed before its start, and a rebuild's error goes over the
    // earlier build's end. One that recorded anything recorded its start first, and may have recorded its end too.
    const bool recordedNothing = beforeStart && *beforeStart == last;
    return recordedNothing || stage != JobProgress::Stage::Ended ? std::optional(reason) : std::nullopt;
  };
  const bool done = recorded(jobID, kept.failing, record, gone);
  if (held && done && !std::exchange(kept.heldTold, true)) {
    log("The folder of job ", jobID,
        " is held, so the failure of its build waits until it is free: ", shownLine(reason));
  }
  if (!held) kept.heldTold = false;
  kept.held = held;
  return held || !done;
}

bool UnseenBuilds::leftoversOfGoneJobEnded(int jobID, Failure& kept, const std::string& why, bool& held) const {
  std::optional<BuildLock> lock;
  try {
    lock = BuildLock::takeIfFree(jobID);
  } catch (const std::system_error& error) {
    // A later look would find nothing through a folder that cannot be opened either. One that could not be opened for
    // want of a descriptor is named all the same, so that no line of a gone job is kept for good.
    return dropGone(jobID, "", text::cat(why, ". What its build left running cannot be ended: ", error.what()));
  }
  if (!lock) {
    held = true;
    if (!std::exchange(kept.goneTold, true)) {
      log("Cannot record job ", jobID, " as failed, and its folder is held, so what its build left running is ended ",
          "once the folder is free, and only then is its failure dropped: ", why);
    }
    return false;
  }
  dropGone(jobID, lock->hasFolder() ? ", once what its build left running is ended" : "", why);
  endLeftoversOf(jobID, *lock);
  kept.leftovers = false;
  return true;
}

bool UnseenBuilds::stillRuns(int jobID, Build& build) const {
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
  endLeftoversOf(jobID, *lock);
  return !recorded(jobID, build.failing, [&](const JobProgress& progress) -> std::optional<std::string> {
    const auto stage = progress.stage();
    // Without a folder the lock keeps nothing from starting, and a build-job run by hand meanwhile has taken the folder
    // by the time it records its start, which this look may have read.
    if (stage != JobProgress::Stage::Ended && mayHaveFolderSince(*lock)) return std::nullopt;
    if (stage == JobProgress::Stage::UnderWay) return kUnseenEnd;
    // A job that still waits in the queue has no folder yet.
    if (stage == JobProgress::Stage::Unrecorded && lock->hasFolder()) return kUnrecordedStart;
    return std::nullopt;
  });
}
