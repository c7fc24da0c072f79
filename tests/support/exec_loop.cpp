// A process that runs its program anew every 5 ms, for as long as it is let run: each time, for a moment, it is inside
// an exec, and has no environment to read.
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int, char** argv) {
  const timespec pause{.tv_sec = 0, .tv_nsec = 5'000'000};
  ::nanosleep(&pause, nullptr);
  ::execv("/proc/self/exe", argv);
  std::perror("exec-loop: exec");
  return 1;
}
