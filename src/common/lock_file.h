// A lock on a file that keeps a thing to one program at a time: var/qmjobd.lock the queue to one job daemon, and
// var/install.lock an installation to one install.
//
// It is an flock on the file's descriptor, so it lasts exactly as long as the program that holds it, however that
// ends, which a file that named the process would not. Nothing that the program starts inherits it.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "common/files.h"

class LockFile {
 public:
  /// Opens the file, and makes it with the mode where it is missing. Throws std::system_error.
  LockFile(std::filesystem::path path, mode_t mode);

  /// Takes the lock, unless somebody holds it: then it returns false. Throws std::system_error.
  bool takeIfFree();
  /// Takes the lock, waiting for as long as somebody holds it. Throws std::system_error.
  void take();

 private:
  std::filesystem::path path_;
  FileDescriptor file_;
};
