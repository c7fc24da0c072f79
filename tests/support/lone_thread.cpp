// lone-thread FILE [HELD]: appends a line to FILE every 50 ms from a second thread, once its main thread has ended. The
// kernel then shows the process as a zombie that leads a group of two threads, whose environment reads as that of one
// that has ended. On SIGUSR1 that thread hands its work to a new one and ends by itself; on SIGUSR2 it runs `sleep 60`
// in the place of the process, which takes over the main thread's id: either way the process runs on. Given HELD, the
// thread that hands on ends with its word of its id in the second page of a private copy of HELD, which the kernel
// clears in the thread's exit: a file system that holds that page holds the thread there. lone-thread --read FILE:
// instead reads the second page of FILE once from a second thread while the main one waits, and ends: a file system
// that holds the page holds the process by that thread, and a fatal signal ends the main thread first.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

/// Ends this thread with the kernel's word of its id in the second page of a private copy of the file.
[[noreturn]] void exitClearingIn(const char* held) {
  constexpr std::size_t kPage = 4096;
  void* copy = ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, ::open(held, O_RDONLY | O_CLOEXEC), 0);
  if (copy != MAP_FAILED) ::syscall(SYS_set_tid_address, static_cast<char*>(copy) + kPage);
  ::syscall(SYS_exit, 0);
  __builtin_unreachable();
}

void write(const char* file, const char* held) {
  for (;;) {
    std::ofstream(file, std::ios::app) << "written\n";
    if (const int signal = given.exchange(0); signal == SIGUSR1) {
      std::thread(write, file, held).detach();
      if (held != nullptr) exitClearingIn(held);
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
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: lone-thread FILE [HELD] | lone-thread --read FILE\n");
    return 2;
  }
  std::thread([file = argv[read ? 2 : 1], held = !read && argc == 3 ? argv[2] : nullptr, read] {
    if (read) {
      std::array<char, 4096> page;
      ::pread(::open(file, O_RDONLY | O_CLOEXEC), page.data(), page.size(), page.size());
      ::_exit(0);
    }
    write(file, held);
  }).detach();
  if (read) ::pause();
  for (const int signal : {SIGUSR1, SIGUSR2}) std::signal(signal, [](int number) { given = number; });
  ::pthread_exit(nullptr);
}
