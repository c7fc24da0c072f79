#include "common/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text.h"

LockFile::LockFile(std::filesystem::path path, mode_t mode)
    : path_(std::move(path)), file_(FileDescriptor::open(path_, O_RDONLY | O_CREAT, mode)) {}

LockFile::LockFile(std::filesystem::path path, FileDescriptor given) : path_(std::move(path)), file_(std::move(given)) {
  struct stat opened {
  }, named{};
  if (::fstat(file_.get(), &opened) != 0)
    throwSystemError(text::cat("cannot look at the descriptor of ", path_.native()));
  if (::stat(path_.c_str(), &named) != 0) throwSystemError("cannot look at " + path_.native());
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    errno = EBADF;
    throwSystemError(text::cat("descriptor ", file_.get(), " is not ", path_.native()));
  }
}

bool LockFile::takeIfFree() { return lockIfFree(LOCK_EX); }

void LockFile::take() { lock(LOCK_EX); }

bool LockFile::shareIfFree() { return lockIfFree(LOCK_SH); }

void LockFile::share() { lock(LOCK_SH); }

bool LockFile::lockIfFree(int how) {
  if (::flock(file_.get(), how | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throwSystemError("cannot lock " + path_.native());
}

void LockFile::lock(int how) {
  if (TEMP_FAILURE_RETRY(::flock(file_.get(), how)) != 0) throwSystemError("cannot lock " + path_.native());
}
