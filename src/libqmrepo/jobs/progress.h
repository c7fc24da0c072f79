// How far a job's build has come, as the actions that `qmsh print jobstatus` reads. The build records them as it goes,
// the job daemon records the end of one that could not, and the service the error of a job that it stored and could
// not queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class Repo;

inline constexpr char kJobRequest[] = "job.request";
inline constexpr char kJobBuild[] = "job.build";

class JobProgress {
 public:
  struct Step {
    const char* type;
    const char* desc;
    std::string value = {};
  };

  /// Throws QMRepoException if the job cannot be read.
  JobProgress(Repo* repo, int jobID);

  /// All of the steps or none, in the name of the job's owner. Throws QMRepoException.
  void record(const std::vector<Step>& steps) const;

  /// Records why the job, which is stored, never reached the job queue: an error before any start. No build will record
  /// anything for it, and the error is what tells every job daemon that there is none to look for. Throws
  /// QMRepoException.
  static void recordNotQueued(Repo* repo, int jobID, const std::string& reason);

  /// How far its last build has come, by the last start, error or finish that it recorded.
  enum class Stage { Unrecorded, UnderWay, Ended };
  Stage stage() const;

  /// The id of the last start, error or finish that a build of the job has recorded, the one that `stage` reads, if one
  /// has: each row has an id of its own, which no later row takes, so an id that is still the last tells that no build
  /// has recorded anything since, whatever the clocks say. Throws QMRepoException.
  std::optional<std::int64_t> lastRecord() const;

 private:
  Repo* repo_;
  int jobID_;
  std::string owner_;
};

/// The jobs whose last build is under way, and those of which no build has recorded anything, in the order of their
/// ids. A job that was never queued has its error, and is neither. Throws QMRepoException.
std::vector<int> jobsNotEnded(Repo* repo);
