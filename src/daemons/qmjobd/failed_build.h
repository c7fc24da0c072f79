// The end of a build that could not see to it itself: one that was killed or failed before it could say so, and one
// that ended while no job daemon waited for it. Such a build may also have left its steps running.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <system_error>
#include <vector>

class Repo;

/// Ends what the job's build left running when its build-job ended, unless another build of the job has the folder.
/// Logs what does not end.
void endLeftovers(const std::string& jobId);

/// Records the job's build as failed for the reason, unless the build has recorded an error or a finish since it
/// started, and logs what became of it.
void recordFailure(Repo* repo, const std::string& jobId, std::time_t started, const std::string& reason);

/// For a build whose folder cannot be looked at: an error says nothing of whether it has ended, so it is taken as still
/// running, and looked at again at the next pass. Logs why at the first failure of a run, which `failing` keeps.
void noteUnknownEnd(const std::string& jobId, const std::system_error& error, bool& failing);

/// The builds that were under way when this daemon started, and that an earlier one had started. build-job holds its
/// job's folder for as long as it runs (common/build_lock.h), so a build whose folder is free has ended; what it left
/// running is ended, and if it has not recorded its end, nobody will but us. So too a build that ended before it
/// recorded its start: the folder, which it takes first, tells its job from one that still waits in the queue, and that
/// has none.
class UnseenBuilds {
 public:
  explicit UnseenBuilds(Repo* repo) : repo_(repo) {}

  /// Finds them the first time, and afterwards looks again at those that still ran. Logs what it finds. The jobs that
  /// this daemon is about to start are passed over: their builds will record their own progress.
  void check(const std::vector<int>& toStart);
  /// Looks at the job's build again next time: an earlier daemon started it, and its build-job has ended since.
  void add(int jobID);

 private:
  /// Records the build as failed if it has ended without saying so. Returns whether it is looked at again: it may still
  /// run, or its failure could not be recorded yet.
  bool stillRuns(int jobID, bool& failing, bool tellIfSo) const;

  Repo* repo_;
  bool found_ = false;
  /// The jobs whose builds may still run or whose failures are yet to be recorded, and whether the last look at each
  /// failed.
  std::map<int, bool> running_;
};
