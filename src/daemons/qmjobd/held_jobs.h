// The jobs that qmjobd has taken off the System V queue and not yet seen end, kept in var/qmjobd.queue beside its lock,
// and the failures of its builds that the repository has not yet taken.
//
// The kernel's queue outlives the daemon but not a reboot, and a message that the daemon has received is gone from
// it. So the daemon keeps on the disk what it holds, before it takes a message off the kernel's queue and before it
// starts a build, and the next daemon takes it up however this one ended. A failure is kept in the same file, so that
// the job's leaving the queue and its failure's being kept are one replacement, between which no end of the daemon
// can fall. The file is replaced whole, and is on the disk before the daemon goes on: a reboot finds the last list or
// the one before, never half of one. So a line that has no line end, or names no job as qmrepod writes one, is none
// that qmjobd wrote.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

struct JobQueueEntry {
  long platform;
  std::int32_t buildKind;
  /// Whether to build the server, rather than only prepare the build.
  std::int32_t buildFlag;
  /// As jobIdIn reads it.
  std::string jobId;
};

/// The build-job that was started for the first job of the list.
struct StartedBuild {
  /// Unknown in a list of a job daemon of an earlier release, which did not keep it.
  std::optional<ProcessIdentity> process;
};

struct HeldJob {
  JobQueueEntry job;
  /// Only the first job of the list can have been started.
  std::optional<StartedBuild> started;
};

/// The id of the job's last start, error or finish, as `JobProgress::lastRecord` reads it: none before any build has
/// recorded one. A row recorded since has another id, whatever the clocks say.
using LastRecord = std::optional<std::int64_t>;

/// What tells a build that failed from a later build of its job, as the daemon found it once the build-job had ended
/// and it held the job's folder, which no other build-job was in.
struct FailedBuildIdentity {
  /// Whether the build had taken the folder: one that had not never began, and the next daemon builds the job again.
  bool tookFolder;
  /// The job's last record then: the failed build's own, or, if it recorded none, an earlier build's.
  LastRecord lastRecord;
};

/// A build of this daemon that ended without recording its end, and whose failure the repository has not yet taken.
struct UnrecordedFailure {
  JobQueueEntry job;
  /// The job's last record as the daemon started the build, which tells whether the build recorded anything; unknown
  /// if it could not be read.
  std::optional<LastRecord> beforeStart;
  /// Unknown until the daemon has looked at the folder and the repository, which may have failed when it ended.
  std::optional<FailedBuildIdentity> identity;
  /// As the log has it, such as "build-job terminated by signal 9".
  std::string reason;
};

struct HeldList {
  std::vector<HeldJob> jobs;
  std::vector<UnrecordedFailure> failures;
};

class HeldJobs {
 public:
  /// var/qmjobd.queue
  HeldJobs();

  /// What the last daemon held, the jobs in the order in which they came; nothing if there is no file. A line that is
  /// not one of ours is logged and passed over. Throws std::system_error if the file is there and cannot be read: taken
  /// for an empty one, it would be replaced, and its jobs and failures lost.
  HeldList read() const;

  /// Replaces the list, and returns whether it could. Whoever holds a job that it cannot keep leaves it where it was.
  /// Only the first failure of a run is logged, and the success that ends it.
  bool keep(const std::deque<JobQueueEntry>& jobs, const std::optional<StartedBuild>& firstStarted,
            const std::vector<UnrecordedFailure>& failures);
  /// Whether the last keep could.
  bool kept() const { return kept_; }

 private:
  std::filesystem::path file_;
  bool kept_ = true;
};
