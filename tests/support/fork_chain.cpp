// fork-chain SECONDS READY LOCK: ignores SIGTERM, takes a shared lock on LOCK, creates READY, and then, every SECONDS
// (0 for no pause), forks the next of itself in a session of its own and ends. Each link takes the lock over from the
// one before, so that the lock is held until the last of the chain has ended, however short each lives: most of a
// link's life is its fork, some 100 us, where a script's link lives for the better part of a millisecond.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fork-chain SECONDS READY LOCK\n");
    return 2;
  }
  std::signal(SIGTERM, SIG_IGN);
  constexpr long kNanoseconds = 1'000'000'000;
  const auto pause = static_cast<long>(std::atof(argv[1]) * kNanoseconds);
  const int lock = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (lock < 0 || ::flock(lock, LOCK_SH) != 0) {
    std::perror("fork-chain: lock");
    return 1;
  }
  const int ready = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready < 0) {
    std::perror("fork-chain: ready");
    return 1;
  }
  ::close(ready);
  for (;;) {
    if (pause > 0) {
      const timespec wait{.tv_sec = pause / kNanoseconds, .tv_nsec = pause % kNanoseconds};
      ::nanosleep(&wait, nullptr);
    }
    const pid_t next = ::fork();
    if (next > 0) ::_exit(0);
    if (next == 0) ::setsid();
  }
}
