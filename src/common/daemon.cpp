#include "common/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/options/getopt_table.h"
#include "common/paths.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"

namespace {

constexpr mode_t kLogMode = 0640;

DaemonOptions startedWith;

std::FILE* openLog(const DaemonProfile& profile) {
  const std::string path = paths::installed(text::cat("logs/", profile.identity, ".log"));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kLogMode);
  if (std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "a")) return stream;

  const std::string message = text::cat("log file ", path, " could not be opened!", fd < 0 ? "" : "!", " (",
                                        std::strerror(errno), ")  Exiting ", profile.shortName);
  std::cerr << message << '\n';
  syslogCritical(message);
  std::exit(EXIT_FAILURE);
}

void detach(const DaemonProfile& profile) {
  using enum DaemonProfile::DetachFailure;
  if (::daemon(/*nochdir=*/1, /*noclose=*/0) == 0 || profile.detachFailure == Ignored) return;

  const int error = errno;
  const std::string message = text::cat("Could not daemonize ", profile.shortName, "! ", errorWithNumber(error), '.');
  syslogCritical(message);
  if (profile.detachFailure == Fatal) std::exit(EXIT_FAILURE);
  QMLoggerLogmsg(message);
}

void handleChildSignal(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

DaemonOptions DaemonOptions::parse(int argc, char** argv) {
  DaemonOptions parsed;
  options::parse(argc, argv,
                 {
                     {'v', {"verbose"}, options::count(parsed.verbosity)},
                     {'d', {"no-daemon"}, options::set(parsed.detach, false)},
                 });
  return parsed;
}

void reapChild(int /*signal*/) {
  const int interrupted = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = interrupted;
}

std::FILE* startDaemon(const DaemonProfile& profile, const DaemonOptions& options) {
  startedWith = options;
  std::FILE* log = options.detach ? openLog(profile) : stderr;
  QMLoggerSetTargetFileFILE(log);

  [[maybe_unused]] const int moved = ::chdir("/tmp");
  if (options.detach) detach(profile);
  if (options.detach && profile.logsStandardStreams) {
    ::dup2(::fileno(log), STDOUT_FILENO);
    ::dup2(::fileno(log), STDERR_FILENO);
  }
  ::umask(0);
  handleChildSignal(profile.onChildSignal);
  ::openlog(profile.identity, LOG_PID, LOG_LOCAL0);

  if (profile.logsStart) {
    QMLoggerLogmsg(text::cat(profile.name, " starting", options.detach ? " as daemon." : " as normal process."));
  }
  return log;
}

const DaemonOptions& daemonOptions() { return startedWith; }

std::string errorWithNumber(int error) { return text::cat(std::strerror(error), " (", error, ')'); }

void syslogCritical(const std::string& message) { ::syslog(LOG_CRIT, "%s\n", message.c_str()); }

void abortStartUp(const std::string& message) {
  syslogCritical(message);
  QMLoggerLogmsg(message);
  std::exit(EXIT_FAILURE);
}

ChildSignalBlock::ChildSignalBlock() {
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

ChildSignalBlock::~ChildSignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
