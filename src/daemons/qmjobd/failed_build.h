// The end of a build that could not see to it itself: one that was killed or failed before it could say so, and one
// that ended while no job daemon waited for it. Such a build may also have left its steps running.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "daemons/qmjobd/held_jobs.h"

class BuildLock;
class Repo;

/// Ends what the job's build left running when its build-job ended, and logs what does not end. Returns false if
/// somebody holds the folder, and nothing could be ended: whoever has it may be a later build, or may hold it for long.
bool endLeftovers(const std::string& jobId);

/// For a build whose folder cannot be looked at: an error says nothing of whether it has ended, so it is taken as still
/// running, and looked at again at the next pass. Logs why at the first failure of a run, which `failing` keeps.
void noteUnknownEnd(const std::string& jobId, const std::system_error& error, bool& failing);

/// Whether a build of the job, whose build-job has ended and whose folder is free, as `lock` found it, got as far as
/// taking its folder, which it does before it records anything. One that did not may be started again: the daemon that
/// started it ended before it let it go, or took it down with it. Throws QMRepoException.
bool buildBegan(Repo* repo, int jobID, const BuildLock& lock);

/// The builds whose ends nobody but us records: those that are under way while no job daemon waits for them, which an
/// earlier daemon started or somebody ran by hand, and those of this daemon whose failure the repository refused to
/// record. build-job holds its job's folder for as long as it runs (common/build_lock.h), so a build whose folder is
/// free has ended; what it left running is ended, and if it has not recorded its end, it is recorded as failed. So too
/// a build that ended before it recorded its start: the folder, which it takes first, tells its job from one that still
/// waits in the queue, and that has none.
///
/// A failure of this daemon's build that the repository refuses, or whose folder somebody holds, is kept, on the disk
/// with the daemon's jobs, and tried again at every look, by this daemon or the next, until the repository takes it;
/// but only while the job's last build is the one that failed. A held folder tells only that somebody holds it, such
/// as an upgrade, and the failure waits until it is free. A later build, begun meanwhile, owns the job's outcome: the
/// record is dropped once the job has recorded a start, an error or a finish since the failed build ended, or has a
/// folder that it had not then. What the failed build left running is ended once the folder is free, before the failure
/// is recorded or dropped, even for a job that is gone; and the folder is held until the record is written, so that a
/// build-job that waits for it records its start after it.
class UnseenBuilds {
 public:
  explicit UnseenBuilds(Repo* repo) : repo_(repo) {}

  /// What a look found for this daemon's list.
  struct Look {
    /// The jobs whose failures the last daemon kept, of builds that never began: they are built again.
    std::vector<JobQueueEntry> again;
    /// Whether the failures that wait to be recorded have changed, and the list with them.
    bool keptChanged = false;
  };

  /// Tries again to record the failures that wait, then looks in the repository for the builds that have not recorded
  /// their end, and at those that still ran. Logs what it finds. The jobs of this daemon's queue are passed over: their
  /// builds, which it starts or waits for, record their own progress.
  Look check(const std::vector<int>& queued);
  /// Looks at the job's build again next time: an earlier daemon started it, and its build-job has ended since.
  void add(int jobID);
  /// This daemon's build of the job, whose build-job has ended as `reason` says, and before whose start the job's last
  /// record was `beforeStart` (unknown if it could not be read): records it as failed, now or at the first look at
  /// which the repository takes the record, unless it has recorded an error or a finish of its own. One whose last
  /// record is still `beforeStart` has recorded nothing; one that cannot tell is taken as failed unless the job's last
  /// record is an error or a finish. It replaces a failure of an earlier build of the job that waited. `leftovers` says
  /// whether what the build left running is still to be ended, once the folder is free.
  void ended(const JobQueueEntry& job, const std::optional<LastRecord>& beforeStart, const std::string& reason,
             bool leftovers);
  /// The failures that the last daemon kept: each is recorded at the first look, unless its build never began, and
  /// then its job is built again.
  void takeUp(const std::vector<UnrecordedFailure>& failures);
  /// Whether a failure waits for a folder that somebody holds, which may be let go at any moment.
  bool waitsForAHeldFolder() const;
  /// The failures that wait to be recorded, for the daemon's list.
  std::vector<UnrecordedFailure> kept() const;

 private:
  struct Build {
    /// Whether the last look at it failed, or the last record was refused.
    bool failing = false;
    /// Whether the log has said that it still runs.
    bool told = false;
  };
  struct Failure {
    UnrecordedFailure failure;
    /// Whether the last daemon kept it.
    bool takenUp = false;
    /// Whether the last record was refused.
    bool failing = false;
    /// Whether what the build left running is still to be ended.
    bool leftovers = false;
    /// Whether the last look found the folder held, and whether the log has said so.
    bool held = false;
    bool heldTold = false;
    /// Whether the log has said that the job is gone while somebody holds the folder.
    bool goneTold = false;
  };

  /// Records the build as failed if it has ended without saying so. Returns whether it is looked at again: it may still
  /// run, or its failure could not be recorded yet.
  bool stillRuns(int jobID, Build& build) const;
  /// Records the failure, or drops it if a later build owns the job or the job is gone, and returns whether it waits
  /// for a later look: while the repository refuses it, and while somebody holds the folder. A build that never began,
  /// which the last daemon kept, goes into `again` instead.
  bool waits(int jobID, Failure& failure, std::vector<JobQueueEntry>& again) const;
  /// Whether the failure, if the build has one, is recorded, or it has none, or the job is gone. Logs the first
  /// refusal of a run, which `failing` keeps.
  bool recorded(int jobID, bool& failing, const auto& failure) const;
  /// The same, but a job that is gone is left to `gone`, which is given why and returns whether the look is done.
  bool recorded(int jobID, bool& failing, const auto& failure, const auto& gone) const;
  /// For the failure of a job that is gone: whether what its build left has been ended, or cannot be, so that the
  /// failure is dropped. While somebody holds the folder, it waits, as `held` says.
  bool leftoversOfGoneJobEnded(int jobID, Failure& kept, const std::string& why, bool& held) const;
  /// The job's failure that waits, if one does.
  std::vector<std::pair<int, Failure>>::iterator failureOf(int jobID);

  Repo* repo_;
  /// Whether the last look for them failed.
  bool searchFailing_ = false;
  std::map<int, Build> running_;
  /// In the order in which they came, in which the jobs of those that never began are built again.
  std::vector<std::pair<int, Failure>> failures_;
};
