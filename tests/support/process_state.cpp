#include "support/process_state.h"

#include <unistd.h>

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

std::optional<ProcessState> stateOf(pid_t process) {
  const std::string stat = readIfThere(text::cat("/proc/", process, "/stat"));
  // After the name, which may hold anything but ends with the last parenthesis: state, parent, group, session.
  const auto name = stat.rfind(") ");
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name + 2));
  ProcessState known;
  pid_t group = 0;
  fields >> known.state >> known.parent >> group >> known.session;
  return known;
}

bool hasEnded(pid_t process) {
  const auto known = stateOf(process);
  return !known || known->state == "Z";
}

bool isStopped(pid_t process) {
  const auto known = stateOf(process);
  return known && known->state == "T";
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

SecondThread::SecondThread() {
  std::promise<pid_t> started;
  thread_ = std::thread([&started, end = end_.get_future()] {
    started.set_value(::gettid());
    end.wait();
  });
  id_ = started.get_future().get();
}

SecondThread::~SecondThread() {
  end_.set_value();
  thread_.join();
}
