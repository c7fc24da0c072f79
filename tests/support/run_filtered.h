// What the programs of the tests that refuse some system calls share: the filter is set, and the command runs under
// it. Only root may set a filter without giving up what a setuid program would gain.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

/// Runs argv[1...] under the filter, as the program `name`, and returns what its main returns where it cannot.
template <std::size_t N>
int runFiltered(const char* name, std::span<sock_filter, N> filter, char** argv) {
  const sock_fprog program{.len = static_cast<unsigned short>(filter.size()), .filter = filter.data()};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 &&
      (errno != EACCES || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
       ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)) {
    std::fprintf(stderr, "%s: cannot set a filter: %s\n", name, std::strerror(errno));
    return 1;
  }
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", name, argv[1], std::strerror(errno));
  return 127;
}
