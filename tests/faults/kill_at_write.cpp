// Preloaded, this has a program killed just before its Nth write to the repository, where N is KILL_AT_WRITE.
// KILL_SIGNAL may give the number of another signal. SQLite writes with pwrite64, and nothing else of ours does.
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
  static long remaining = std::atol(std::getenv("KILL_AT_WRITE"));
  if (--remaining == 0) {
    const char* signal = std::getenv("KILL_SIGNAL");
    std::raise(signal ? std::atoi(signal) : SIGKILL);
  }
  return syscall(SYS_pwrite64, fd, bytes, size, offset);
}
