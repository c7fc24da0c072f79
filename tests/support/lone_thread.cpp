// lone-thread FILE: appends a line to FILE every 50 ms from a second thread, once its main thread has ended. The kernel
// then shows the process as a zombie that leads a group of two threads, whose environment reads as that of one that has
// ended. On SIGUSR1 that thread hands its work to a new one and ends by itself; on SIGUSR2 it runs `sleep 60` in the
// place of the process, which takes over the main thread's id: either way the process runs on.
// lone-thread --read FILE: instead reads the second page of FILE once from a second thread while the main one waits,
// and ends: a file system that holds the page holds the process by that thread, and a fatal signal ends the main thread
// first.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

namespace {

/// The signal that the writing thread has been given and has not acted on yet.
std::atomic<int> given{0};

void write(const char* file) {
  for (;;) {
    std::ofstream(file, std::ios::app) << "written\n";
    if (const int signal = given.exchange(0); signal == SIGUSR1) {
      std::thread(write, file).detach();
      return;
    } else if (signal == SIGUSR2) {
      ::execlp("sleep", "sleep", "60", nullptr);
      ::_exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool read = argc == 3 && std::string_view(argv[1]) == "--read";
  if (argc != 2 && !read) {
    std::fprintf(stderr, "usage: lone-thread [--read] FILE\n");
    return 2;
  }
  std::thread([file = argv[argc - 1], read] {
    if (read) {
      std::array<char, 4096> page;
      ::pread(::open(file, O_RDONLY | O_CLOEXEC), page.data(), page.size(), page.size());
      ::_exit(0);
    }
    write(file);
  }).detach();
  if (read) ::pause();
  for (const int signal : {SIGUSR1, SIGUSR2}) std::signal(signal, [](int number) { given = number; });
  ::pthread_exit(nullptr);
}
