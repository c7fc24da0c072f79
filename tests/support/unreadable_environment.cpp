// A process whose environment cannot be read, although /proc/PID/stat shows where it lies: any process may point that
// range elsewhere, and this one points it at memory that is not mapped. It prints "ready" once it is so, and waits to
// be ended.
#include <linux/prctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// The fields of /proc/self/stat, numbered from 1.
std::vector<std::uint64_t> statFields() {
  std::ifstream file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  // The pid, the name and the state, which is no number.
  std::vector<std::uint64_t> fields(4);
  std::string state;
  rest >> state;
  for (std::uint64_t field = 0; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

int main() {
  const auto fields = statFields();
  const auto at = [&](std::size_t number) { return number < fields.size() ? fields[number] : 0; };
  const long page = ::sysconf(_SC_PAGESIZE);
  // A page that was mapped a moment ago, and is not any more.
  void* gone = ::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (gone == MAP_FAILED || ::munmap(gone, page) != 0) {
    std::perror("unreadable-environment: mmap");
    return 1;
  }
  prctl_mm_map map{};
  map.start_code = at(26);
  map.end_code = at(27);
  map.start_stack = at(28);
  map.start_data = at(45);
  map.end_data = at(46);
  map.start_brk = at(47);
  map.brk = reinterpret_cast<std::uint64_t>(::sbrk(0));
  map.arg_start = at(48);
  map.arg_end = at(49);
  map.env_start = reinterpret_cast<std::uint64_t>(gone);
  map.env_end = map.env_start + page;
  map.exe_fd = static_cast<std::uint32_t>(-1);
  if (::prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) != 0) {
    std::perror("unreadable-environment: prctl");
    return 1;
  }
  std::cout << "ready" << std::endl;
  ::pause();
}
