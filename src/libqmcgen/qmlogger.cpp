#include "libqmcgen/qmlogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>

namespace {

constexpr mode_t kLogMode = 0644;

std::FILE* logFP = nullptr;
std::string pathname;

std::string stampedLine(const std::string& msg) {
  const std::time_t now = std::time(nullptr);
  std::array<char, 30> buffer{};
  std::string time = ::ctime_r(&now, buffer.data());
  time.pop_back();
  return std::to_string(::getpid()) + " [" + time + "] " + msg + "\n";
}

}  // namespace

void QMLoggerSetTargetFileFILE(void* f) { logFP = static_cast<std::FILE*>(f); }

void QMLoggerSetTargetFile(const std::string& path) { pathname = path; }

void QMLoggerLogmsg(const std::string& msg) {
  if (!logFP && pathname.empty()) return;
  const std::string line = stampedLine(msg);
  if (logFP) {
    std::fwrite(line.data(), 1, line.size(), logFP);
    std::fflush(logFP);
  } else if (const int fd = ::open(pathname.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogMode); fd >= 0) {
    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
}
