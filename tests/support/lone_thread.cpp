// lone-thread FILE: appends a line to FILE every 50 ms from a second thread, once its main thread has ended. The kernel
// then shows the process as a zombie that leads a group of two threads, whose environment reads as that of one that has
// ended.
// lone-thread --read FILE: instead reads the second page of FILE once from a second thread while the main one waits,
// and ends: a file system that holds the page holds the process by that thread, and a fatal signal ends the main thread
// first.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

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
    for (;;) {
      std::ofstream(file, std::ios::app) << "written\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
  if (read) ::pause();
  ::pthread_exit(nullptr);
}
