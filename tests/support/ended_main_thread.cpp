// ended-main-thread: a process whose main thread ends while a second one runs on, as one whose main calls pthread_exit.
// /proc shows its main thread as a zombie without memory, and the process ends with its last thread: here, when a
// signal ends it.
#include <pthread.h>
#include <unistd.h>

int main() {
  pthread_t second{};
  if (::pthread_create(
          &second, nullptr,
          [](void*) -> void* {
            for (;;) ::pause();
          },
          nullptr) != 0) {
    return 1;
  }
  ::pthread_exit(nullptr);
}
