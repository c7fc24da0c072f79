// The folder in which a job is built, and the lock on it that a build holds for as long as it runs.
//
// A build records its start and, at its end, how it went. One that is killed while no job daemon waits for it records
// no end, and would look for good as if it still ran. The lock tells the two apart: it ends with its process, however
// that ends, which a file that named the process would not.
#pragma once

#include <filesystem>
#include <optional>

#include "common/files.h"

/// var/jobs/JOB
std::filesystem::path jobFolder(int jobID);

class BuildLock {
 public:
  /// Makes the job's folder if it is missing, and waits while another build of the job holds it. Throws
  /// std::system_error.
  static BuildLock take(int jobID);
  /// The lock, if no build holds it: a job without a folder has none. Throws std::system_error if that cannot be told.
  static std::optional<BuildLock> takeIfFree(int jobID);

 private:
  explicit BuildLock(FileDescriptor folder) : folder_(std::move(folder)) {}

  FileDescriptor folder_;
};
