// Preloaded, this has a program killed just before its Nth write to the repository, where N is KILL_AT_WRITE, or just
// before its Nth sync of a file, where N is KILL_AT_SYNC. KILL_SIGNAL may give the number of another signal. SQLite
// writes with pwrite64 and syncs with fdatasync, and nothing else of ours does.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

long countdown(const char* variable) {
  const char* count = std::getenv(variable);
  return count ? std::atol(count) : 0;
}

void killWhenDone(long& remaining) {
  if (--remaining == 0) {
    const char* signal = std::getenv("KILL_SIGNAL");
    std::raise(signal ? std::atoi(signal) : SIGKILL);
  }
}

}  // namespace

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
  static long remaining = countdown("KILL_AT_WRITE");
  killWhenDone(remaining);
  return syscall(SYS_pwrite64, fd, bytes, size, offset);
}

extern "C" int fdatasync(int fd) {
  static long remaining = countdown("KILL_AT_SYNC");
  killWhenDone(remaining);
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}
