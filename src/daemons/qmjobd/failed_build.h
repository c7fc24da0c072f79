// The end of a build that could not see to it itself: one that was killed or failed before it could say so, and one
// that ended while no job daemon waited for it. Such a build may also have left its steps running.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

class Repo;

/// Ends what the job's build left running when its build-job ended, unless another build of the job has the folder.
/// Logs what does not end.
void endLeftovers(const std::string& jobId);

/// For a build whose folder cannot be looked at: an error says nothing of whether it has ended, so it is taken as still
/// running, and looked at again at the next pass. Logs why at the first failure of a run, which `failing` keeps.
void noteUnknownEnd(const std::string& jobId, const std::system_error& error, bool& failing);

/// The builds whose ends nobody but us records: those that are under way while no job daemon waits for them, which an
/// earlier daemon started or somebody ran by hand, and those of this daemon whose failure the repository refused to
/// record. build-job holds its job's folder for as long as it runs (common/build_lock.h), so a build whose folder is
/// free has ended; what it left running is ended, and if it has not recorded its end, it is recorded as failed. So too
/// a build that ended before it recorded its start: the folder, which it takes first, tells its job from one that still
/// waits in the queue, and that has none. A failure that the repository refuses is recorded at a later look.
class UnseenBuilds {
 public:
  explicit UnseenBuilds(Repo* repo) : repo_(repo) {}

  /// Looks in the repository for the builds that have not recorded their end, and at those that still ran or are yet
  /// to be recorded. Logs what it finds. The jobs of this daemon's queue are passed over: their builds, which it starts
  /// or waits for, record their own progress.
  void check(const std::vector<int>& queued);
  /// Looks at the job's build again next time: an earlier daemon started it, and its build-job has ended since.
  void add(int jobID);
  /// This daemon's build of the job, which started at `started` and whose build-job has ended as `reason` says:
  /// records it as failed unless it has recorded an error or a finish since, now or at the first look at which the
  /// repository takes the record.
  void ended(int jobID, std::time_t started, const std::string& reason);

 private:
  /// How a build of this daemon ended.
  struct SeenEnd {
    std::time_t started;
    std::string reason;
  };
  struct Build {
    /// For a build of this daemon, which has ended; a build that nobody saw end is told by its folder.
    std::optional<SeenEnd> seen;
    /// Whether the last look at it failed, or the last record was refused.
    bool failing = false;
    /// Whether the log has said that it still runs.
    bool told = false;
  };

  /// Records the build as failed if it has ended without saying so. Returns whether it is looked at again: it may still
  /// run, or its failure could not be recorded yet.
  bool stillRuns(int jobID, Build& build) const;
  /// Whether the failure, if the build has one, is recorded, or it has none.
  bool recorded(int jobID, Build& build, const auto& failure) const;

  Repo* repo_;
  /// Whether the last look for them failed.
  bool searchFailing_ = false;
  std::map<int, Build> running_;
};
