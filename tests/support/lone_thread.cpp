// lone-thread FILE: appends a line to FILE every 50 ms from a second thread, once its main thread has ended. The kernel
// then shows the process as a zombie that leads a group of two threads, whose environment reads as that of one that has
// ended.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lone-thread FILE\n");
    return 2;
  }
  std::thread([file = argv[1]] {
    for (;;) {
      std::ofstream(file, std::ios::app) << "written\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
  ::pthread_exit(nullptr);
}
