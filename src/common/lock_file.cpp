#include "common/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

LockFile::LockFile(std::filesystem::path path, mode_t mode)
    : path_(std::move(path)), file_(FileDescriptor::open(path_, O_RDWR | O_CREAT, mode)) {}

bool LockFile::takeIfFree() {
  if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throwSystemError("cannot lock " + path_.native());
}

void LockFile::take() {
  if (TEMP_FAILURE_RETRY(::flock(file_.get(), LOCK_EX)) != 0) throwSystemError("cannot lock " + path_.native());
}
