#include "support/process_state.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace {

/// The file, or nothing once the process or thread has ended.
std::string readIfThere(const fs::path& file) {
  try {
    return readFile(file);
  } catch (const std::system_error&) {
    return "";
  }
}

}  // namespace

std::vector<WaitingThread> threadsWaitingIn(pid_t process, long call) {
  std::vector<WaitingThread> waiting;
  std::error_code ended;
  for (const auto& task : fs::directory_iterator(text::cat("/proc/", process, "/task"), ended)) {
    // The number of the call, then its arguments in hexadecimal; a thread that is running says so instead.
    std::istringstream fields(readIfThere(task.path() / "syscall"));
    long number = -1;
    fields >> number;
    if (number != call) continue;
    WaitingThread thread{.thread = std::stoi(task.path().filename())};
    for (auto& argument : thread.arguments) fields >> std::hex >> argument;
    if (fields) waiting.push_back(thread);
  }
  return waiting;
}

bool isStopped(pid_t process) {
  const std::string stat = readIfThere(text::cat("/proc/", process, "/stat"));
  // The state follows the name, which may hold anything but ends with the last parenthesis.
  const auto name = stat.rfind(") ");
  return name != std::string::npos && stat.compare(name + 2, 1, "T") == 0;
}

bool isPending(pid_t process, int signal) {
  std::istringstream status(readIfThere(text::cat("/proc/", process, "/status")));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:")) continue;
    const unsigned long long pending = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    return (pending >> (signal - 1) & 1) != 0;
  }
  return false;
}
