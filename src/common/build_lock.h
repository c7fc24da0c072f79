// The folder in which a job is built, and the lock on it that a build holds for as long as anything of it runs.
//
// A build records its start and, at its end, how it went. One that is killed while no job daemon waits for it records
// no end, and would look for good as if it still ran. The lock tells the two apart: it ends with its process, however
// that ends, which a file that named the process would not.
//
// A step of the build outlives a build-job that is killed, and goes on writing in the folder. Nothing could end the
// steps with it: a kill -9 leaves build-job no last act, and the death signal that a child may ask for reaches only
// build-job's own children, not what a script starts. So the steps inherit the lock instead, and whatever they start
// with it, and the folder is free only once the last process of the build has ended. Whoever looks at the folder
// meanwhile sees a build that runs: the next job daemon, and a second build of the job, which waits.
#pragma once

#include <filesystem>
#include <optional>

#include "common/files.h"

/// var/jobs/JOB
std::filesystem::path jobFolder(int jobID);

class BuildLock {
 public:
  /// Makes the job's folder if it is missing, and waits while another build of the job holds it. A folder that it
  /// makes is held from the moment that it has the job's name: until then it lies in var/jobs under a name that
  /// begins with a dot, which no job has. Throws std::system_error.
  static BuildLock take(int jobID);
  /// The lock, if no build holds it: a job without a folder has none. Throws std::system_error if that cannot be told.
  static std::optional<BuildLock> takeIfFree(int jobID);

  /// Whether the job has a folder, which a build makes before it records anything.
  bool hasFolder() const { return static_cast<bool>(folder_); }
  /// What a step inherits (Command::inherited) to hold the lock with the build. Closed on exec otherwise, so that
  /// nothing else keeps the folder.
  int descriptor() const { return folder_.get(); }

 private:
  explicit BuildLock(FileDescriptor folder) : folder_(std::move(folder)) {}

  FileDescriptor folder_;
};
