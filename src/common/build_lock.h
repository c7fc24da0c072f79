// The folder in which a job is built, the lock on it that build-job holds while it runs, and what else of the build
// may still run in it.
//
// A build records its start and, at its end, how it went. One that is killed while no job daemon waits for it records
// no end, and would look for good as if it still ran. The lock tells the two apart: it ends with build-job, however
// that ends, which a file that named the process would not. Nothing else holds it, so a build-job that has ended never
// keeps a later build of its job, nor the job daemon's queue, waiting.
//
// The steps of a build, and what they start, write in the folder; a kill -9 leaves build-job no last act to end them,
// and they may have left its session and been handed to another parent, as fakeroot's daemon is. So each step carries
// the build's mark in its environment, which all that it starts inherits, and keeps its temporary files in a folder of
// the build's own. Whoever holds the lock ends what carries the mark, and removes that folder: build-job as each step
// returns, the job daemon that sees build-job end, and whoever takes the folder after a build-job that was killed
// while no daemon waited for it, be it a later job daemon or a rebuild. So nothing of a build outlives its build-job
// by more than a moment, except where nobody saw build-job end, and then nothing that takes the folder meets it. One
// that SIGKILL does not end within a few seconds is named, and whoever found it gives up rather than wait for it: a
// rebuild fails, and the job daemon goes on. What clears its environment, or runs as another user, is not found.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/files.h"

/// var/jobs/JOB
std::filesystem::path jobFolder(int jobID);

class BuildLock {
 public:
  /// Makes the job's folder if it is missing, waits while another build-job of the job holds it, and ends what an
  /// earlier build left running. A folder that it makes is held from the moment that it has the job's name: until then
  /// it lies in var/jobs under a name that begins with a dot, which no job has. Throws std::system_error, and
  /// std::runtime_error if something of an earlier build does not end.
  static BuildLock take(int jobID);
  /// The lock, if no build-job holds it: a job without a folder has none. Throws std::system_error if that cannot be
  /// told. What an earlier build left running is left to `endLeftovers`.
  static std::optional<BuildLock> takeIfFree(int jobID);

  /// Whether the job has a folder, which a build makes before it records anything.
  bool hasFolder() const { return static_cast<bool>(folder_); }

  /// What a step adds to its environment: the build's mark, and its temporary folder as TMPDIR.
  std::map<std::string, std::string> stepEnvironment() const;
  /// Inside the job's folder. The steps' own to make.
  std::filesystem::path temporaryFolder() const;
  /// Ends whatever carries the build's mark, and removes the temporary folder. Throws std::runtime_error, which names
  /// the processes that do not end, and std::system_error.
  void endLeftovers() const;

 private:
  BuildLock(int jobID, FileDescriptor folder) : jobID_(jobID), folder_(std::move(folder)) {}

  int jobID_;
  FileDescriptor folder_;
};
