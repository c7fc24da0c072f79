// The jobs that qmjobd has taken off the System V queue and not yet seen end, kept in var/qmjobd.queue beside its lock.
//
// The kernel's queue outlives the daemon but not a reboot, and a message that the daemon has received is gone from
// it. So the daemon keeps on the disk what it holds, before it takes a message off the kernel's queue and before it
// starts a build, and the next daemon takes it up however this one ended. The file is replaced whole, and is on the
// disk before the daemon goes on: a reboot finds the last list or the one before, never half of one. So a line that
// has no line end, or names no job as qmrepod writes one, is none that qmjobd wrote.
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

class HeldJobs {
 public:
  /// var/qmjobd.queue
  HeldJobs();

  /// What the last daemon held, in the order in which it came; nothing if there is no file. A line that is not one of
  /// ours is logged and passed over. Throws std::system_error if the file is there and cannot be read: taken for an
  /// empty one, it would be replaced, and its jobs lost.
  std::vector<HeldJob> read() const;

  /// Replaces the list, and returns whether it could. Whoever holds a job that it cannot keep leaves it where it was.
  /// Only the first failure of a run is logged, and the success that ends it.
  bool keep(const std::deque<JobQueueEntry>& jobs, const std::optional<StartedBuild>& firstStarted);
  /// Whether the last keep could.
  bool kept() const { return kept_; }

 private:
  std::filesystem::path file_;
  bool kept_ = true;
};
