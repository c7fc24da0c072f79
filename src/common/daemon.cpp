#include "common/daemon.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "common/files.h"
#include "common/installation_user.h"
#include "common/options/getopt_table.h"
#include "common/paths.h"
#include "common/text.h"
#include "libqmcgen/qmlogger.h"

namespace {

constexpr mode_t kLogMode = 0640;

DaemonOptions startedWith;

std::FILE* openLog(const DaemonProfile& profile) {
  const std::string path = paths::installed(text::cat("logs/", profile.identity, ".log"));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, kLogMode);
  if (std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "a")) return stream;

  const int error = errno;
  const std::string message =
      text::cat("log file ", path, linkOnTheWay(path), " could not be opened!", fd < 0 ? "" : "!", " (",
                std::strerror(error), ")  Exiting ", profile.shortName);
  std::cerr << message << '\n';
  syslogCritical(message);
  std::exit(EXIT_FAILURE);
}

/// The daemon's end of the socket on which the starter waits for one byte; -1 when nobody waits. A socket rather than
/// a pipe, so that a starter that was interrupted meanwhile costs no SIGPIPE.
int starter = -1;
const DaemonProfile* startedAs = nullptr;
std::FILE* logStream = nullptr;

/// The starter's side: it ends with status 0 when the daemon is ready, or with the daemon's status if that ends first.
[[noreturn]] void awaitReadiness(int readiness, pid_t daemon) {
  char ready = 0;
  ssize_t got = 0;
  do {
    got = ::read(readiness, &ready, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) ::_exit(EXIT_SUCCESS);

  int status = 0;
  while (::waitpid(daemon, &status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : EXIT_FAILURE);
}

/// Returns false, with errno set, if the daemon stays attached.
bool forkDaemon() {
  int readiness[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, readiness) != 0) return false;
  const pid_t daemon = ::fork();
  if (daemon < 0) {
    const int error = errno;
    ::close(readiness[0]);
    ::close(readiness[1]);
    errno = error;
    return false;
  }
  if (daemon > 0) {
    ::close(readiness[1]);
    awaitReadiness(readiness[0], daemon);
  }
  ::close(readiness[0]);
  starter = readiness[1];
  // A new child is never a group leader, so this cannot fail.
  ::setsid();
  return true;
}

void detach(const DaemonProfile& profile) {
  using enum DaemonProfile::DetachFailure;
  if (forkDaemon() || profile.detachFailure == Ignored) return;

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
  // What a daemon is given is its options and its root. The root is settled before the daemon moves to /tmp, where a
  // relative spelling would name another installation, and anybody but the installation's user is refused before
  // anything of the installation is opened: its logs, its queue and what its builds make are that user's.
  installation::enterOrEnd({argv, static_cast<std::size_t>(argc)});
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
  startedAs = &profile;
  std::FILE* log = logStream = options.detach ? openLog(profile) : stderr;
  QMLoggerSetTargetFileFILE(log);

  [[maybe_unused]] const int moved = ::chdir("/tmp");
  if (options.detach) detach(profile);
  ::umask(0);
  handleChildSignal(profile.onChildSignal);
  ::openlog(profile.identity, LOG_PID, LOG_LOCAL0);

  if (profile.logsStart) {
    QMLoggerLogmsg(text::cat(profile.name, " starting", options.detach ? " as daemon." : " as normal process."));
  }
  return log;
}

void daemonReady() {
  if (starter < 0) return;
  const int null = ::open("/dev/null", O_RDWR);
  const int output = startedAs->logsStandardStreams ? ::fileno(logStream) : null;
  ::dup2(null, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  if (null > STDERR_FILENO) ::close(null);

  constexpr char kReady = 1;
  [[maybe_unused]] const ssize_t told = ::send(starter, &kReady, 1, MSG_NOSIGNAL);
  ::close(std::exchange(starter, -1));
}

void tellStarter(const std::string& message) {
  if (starter >= 0) std::cerr << message << '\n';
}

const DaemonOptions& daemonOptions() { return startedWith; }

std::string errorWithNumber(int error) { return text::cat(std::strerror(error), " (", error, ')'); }

void syslogCritical(const std::string& message) { ::syslog(LOG_CRIT, "%s\n", message.c_str()); }

void abortStartUp(const std::string& message) {
  syslogCritical(message);
  QMLoggerLogmsg(message);
  tellStarter(message);
  std::exit(EXIT_FAILURE);
}
