#include "support/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace {

/// Set once, before the program takes an interrupt, which reads them.
char folder[PATH_MAX];
pid_t maker = 0;

/// rm, whose removal stays on the folder's file system: a test that still holds a mount inside (a file system that it
/// serves, say) keeps what lies there. It is run as a program, since a removal in this process may not be interrupted.
constexpr char kRemover[] = "/bin/rm";
/// How long the removal may take, and how often it is tried meanwhile.
constexpr long kBoundInSeconds = 5;
constexpr long kPauseInNanoseconds = 20'000'000;
/// How long rm, once killed past the bound, is given to end.
constexpr long kEndInSeconds = 1;

long secondsNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

void waitAMoment() {
  const timespec moment{.tv_sec = 0, .tv_nsec = kPauseInNanoseconds};
  ::nanosleep(&moment, nullptr);
}

/// Whether rm removed the folder before the deadline; past it, rm is killed.
bool removedBy(long deadline) {
  char recursive[] = "-rf", oneFileSystem[] = "--one-file-system", last[] = "--", name[] = "rm";
  char* const arguments[] = {name, recursive, oneFileSystem, last, folder, nullptr};
  // Not fork(), whose handlers may take locks that the interrupted thread holds.
  const pid_t remover = ::_Fork();
  if (remover < 0) return false;
  if (remover == 0) {
    // A try may fail while a run as root still removes its own folder inside: only the last failure is told.
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere >= 0) ::dup2(nowhere, STDERR_FILENO);
    ::execve(kRemover, arguments, environ);
    ::_exit(127);
  }
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(remover, &status, WNOHANG);
    if (ended == remover) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    if (secondsNow() >= deadline) {
      ::kill(remover, SIGKILL);
      // One that SIGKILL cannot end yet, held on a file system that does not answer, is left to whoever adopts it.
      const long given = secondsNow() + kEndInSeconds;
      while (::waitpid(remover, &status, WNOHANG) != remover && secondsNow() < given) waitAMoment();
      return false;
    }
    waitAMoment();
  }
}

}  // namespace

void takeATemporaryFolderOfItsOwn() {
  // Where TMPDIR names no folder, the run says which it names, as the error of the standard library does not.
  const char* const given = std::getenv("TMPDIR");
  const std::string where = given ? text::cat("in TMPDIR \"", given, "\"") : "in /tmp";
  std::error_code failure;
  fs::path parent = fs::temp_directory_path(failure);
  if (!failure) parent = fs::absolute(parent, failure);
  if (failure) throw std::system_error(failure, "cannot create the test's temporary folder " + where);
  std::string name = (parent / "qm-run.XXXXXX").native();
  if (name.size() >= sizeof folder) {
    errno = ENAMETOOLONG;
    throwSystemError(text::cat("cannot create the test's temporary folder ", where));
  }
  if (!::mkdtemp(name.data())) throwSystemError(text::cat("cannot create the test's temporary folder ", where));
  name.copy(folder, name.size());
  maker = ::getpid();
  // As a test's own folders are, for the other users whom it runs programs as in them.
  if (::chmod(folder, S_IRWXU | S_IXGRP | S_IXOTH) != 0 || ::setenv("TMPDIR", folder, 1) != 0 ||
      std::atexit(removeItsTemporaryFolder) != 0) {
    const int failure = errno;
    removeItsTemporaryFolder();
    errno = failure;
    throwSystemError(std::string("cannot take the test's temporary folder ") + folder);
  }
}

void removeItsTemporaryFolder() {
  if (maker == 0 || ::getpid() != maker) return;
  const int before = errno;
  const long deadline = secondsNow() + kBoundInSeconds;
  bool removed = false;
  while (!(removed = removedBy(deadline)) && secondsNow() < deadline) waitAMoment();
  if (!removed) {
    constexpr char kFailed[] = "cannot remove the test's temporary folder ";
    const struct iovec said[] = {
        {const_cast<char*>(kFailed), sizeof kFailed - 1}, {folder, std::strlen(folder)}, {const_cast<char*>("\n"), 1}};
    [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, said, std::size(said));
  }
  errno = before;
}
