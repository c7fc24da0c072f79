// The one way in which jobfill changes a job's contents. It numbers the additions, and writes in bursts.
//
// A burst begins with the first change and holds the repository's write lock. It ends by itself soon, so that other
// writers wait only for a moment; call commit() before anything slow, and before another program works on the job.
// If a burst cannot be begun or stored, or the repository takes no writes at all, the job would silently lack files,
// so that is thrown as ToolFailure.
#pragma once

#include <string>

#include "engine/log.h"
#include "libqmrepo/jobs/job_contents.h"
#include "libqmrepo/sqlite/write_bursts.h"

class JobWriter {
 public:
  JobWriter(Repo* repo, int jobID, Log log) : repo_(repo), jobID_(jobID), log_(log), bursts_(repo) {}
  /// What was done before a run was cut short stays done.
  ~JobWriter();

  /// Each runs an operation of job_contents.h on the job and returns its result: `add(addPackageToJobContents, id)`.
  /// An addition uses up a sequence number even if it fails.
  int add(const auto& operation, const auto&... what) { return change(operation, what..., nextSequence()); }
  int remove(const auto& operation, const auto&... what) { return change(operation, what...); }

  /// Why the last change failed.
  const std::string& error() const { return error_; }

  /// For a step that reads much between its changes: lets other writers in, if the burst has lasted long enough.
  void giveWay();
  void commit();

  /// Goes on counting from the job's highest sequence number. If that cannot be read, says so and returns false.
  bool catchUp();

 private:
  int change(const auto& operation, const auto&... arguments) {
    onBursts(&WriteBursts::enter);
    const int result = operation(repo_, jobID_, arguments..., error_);
    if (result < 0) demandWritable();
    return result;
  }
  /// Throws ToolFailure once the numbers are used up, since the addition would have none of its own.
  int nextSequence();
  void onBursts(void (WriteBursts::*step)());
  /// A change that failed because the repository takes no writes at all ends the run: every other would fail alike.
  void demandWritable() const;

  Repo* repo_;
  int jobID_;
  Log log_;
  int sequenceCounter_ = 0;
  std::string error_;
  WriteBursts bursts_;
};
