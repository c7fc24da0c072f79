#include "common/build_mark.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ranges>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/process.h"
#include "common/text.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

/// The variable that marks the processes of a build.
constexpr char kMark[] = "QMBUILD";
/// Long enough for a program to clean up after itself, and short beside the patience.
constexpr auto kGrace = 1s;
/// SIGKILL ends a process at once unless the kernel holds it, on a disk or a network that does not answer.
constexpr auto kPatience = 5s;

/// Another process, by a descriptor that names it alone, also once its id has gone to a process that started later.
struct Found {
  pid_t pid;
  FileDescriptor handle;
};

/// Whether an error of reading a process's environment says that it carries no mark: it is another user's, or it has
/// ended. Any other, such as a lack of descriptors or memory, says nothing.
bool unmarkedBy(int error) { return error == EACCES || error == ESRCH || error == ENOENT; }

/// The environment that the process was started with; none for another user's, or one that has ended. Throws
/// std::system_error if it cannot be told.
std::string environmentOf(pid_t process) {
  const std::string path = text::cat("/proc/", process, "/environ");
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (unmarkedBy(errno)) return {};
    throwSystemError("cannot open " + path);
  }
  try {
    return file.readToEnd();
  } catch (const std::system_error& error) {
    if (unmarkedBy(error.code().value())) return {};
    throw;
  }
}

bool holds(std::string_view environment, std::string_view entry) {
  return std::ranges::any_of(std::views::split(environment, '\0'),
                             [&](const auto& word) { return std::string_view(word.begin(), word.end()) == entry; });
}

/// "process PID (NAME)"
std::string nameOf(pid_t process) {
  std::string name;
  try {
    name = readFile(text::cat("/proc/", process, "/comm"));
  } catch (const std::system_error&) {
    // It has ended after all.
  }
  return text::cat("process ", process, " (", text::trim(name), ')');
}

struct Marked {
  std::vector<Found> found;
  /// Named, with why: what cannot be looked at cannot be ended, and only its end would pass it over.
  std::vector<std::string> unopened;
};

/// Every other process whose environment holds `entry` ("NAME=VALUE"), whichever session it is in and whoever its
/// parent is. Only the environment that a process was started with counts, which every child inherits unless it is
/// started with another.
Marked findMarked(std::string_view entry) {
  Marked marked;
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const auto pid = text::toNumber<pid_t>(process.path().filename().native());
    if (!pid || *pid == ::getpid()) continue;
    try {
      if (!holds(environmentOf(*pid), entry)) continue;
      // Read again once the descriptor is there, in case the id has gone to another process meanwhile.
      FileDescriptor handle = openProcessId(*pid);
      if (handle && holds(environmentOf(*pid), entry)) marked.found.push_back({*pid, std::move(handle)});
    } catch (const std::system_error& error) {
      marked.unopened.push_back(text::cat(nameOf(*pid), ", which cannot be looked at: ", error.code().message()));
    }
  }
  return marked;
}

void signal(const std::vector<Found>& processes, int number) {
  for (const Found& process : processes) ::pidfd_send_signal(process.handle.get(), number, nullptr, 0);
}

/// Leaves of the processes those that have not ended by the deadline.
void awaitEnds(std::vector<Found>& processes, Clock::time_point deadline) {
  using std::chrono::milliseconds;
  while (!processes.empty()) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    std::vector<pollfd> handles;
    for (const Found& process : processes)
      handles.push_back({.fd = process.handle.get(), .events = POLLIN, .revents = 0});
    if (::poll(handles.data(), handles.size(), static_cast<int>(std::max(left, milliseconds(0)).count())) < 0 &&
        errno != EINTR) {
      throwSystemError("cannot wait for processes to end");
    }
    std::vector<Found> running;
    for (std::size_t index = 0; index < handles.size(); ++index) {
      if (handles[index].revents == 0) running.push_back(std::move(processes[index]));
    }
    processes = std::move(running);
    if (left <= milliseconds(0)) return;
  }
}

/// Ends what carries the entry, and what it starts meanwhile. Returns, as "process PID (NAME)", what has not ended by
/// the deadline: the kernel may hold one, or it may be another user's; and what could not be looked at, with why.
std::vector<std::string> endMarked(std::string_view entry, Clock::time_point deadline) {
  for (;;) {
    auto [found, unopened] = findMarked(entry);
    if (found.empty()) return unopened;
    signal(found, SIGTERM);
    // A stopped process would take it only when it is resumed.
    signal(found, SIGCONT);
    awaitEnds(found, std::min(deadline, Clock::now() + kGrace));
    signal(found, SIGKILL);
    awaitEnds(found, deadline);
    if (!found.empty()) {
      for (const Found& process : found) unopened.push_back(nameOf(process.pid));
      return unopened;
    }
    // Whatever they started before they ended is found next time.
  }
}

}  // namespace

BuildMark::BuildMark(int jobID, std::filesystem::path folder, const FileDescriptor& opened)
    : jobID_(jobID), folder_(std::move(folder)) {
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) throwSystemError("cannot look at " + folder_.native());
  value_ = text::cat(folder_.native(), ' ', status.st_dev, ':', status.st_ino);
}

std::map<std::string, std::string> BuildMark::stepEnvironment() const {
  return {{kMark, value_}, {"TMPDIR", temporaryFolder().native()}};
}

std::filesystem::path BuildMark::temporaryFolder() const { return folder_ / "tmp"; }

void BuildMark::endLeftovers() const {
  const auto remaining = endMarked(text::cat(kMark, '=', value_), Clock::now() + kPatience);
  if (!remaining.empty()) {
    throw std::runtime_error(text::cat("The folder of job ", jobID_, " is held by what its build left running, ",
                                       "which does not end: ", text::join(remaining, ", ")));
  }
  std::filesystem::remove_all(temporaryFolder());
}
