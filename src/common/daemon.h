// What every daemon does before its own work: options, log, leaving the terminal, and the care of its children.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

struct DaemonOptions {
  /// Reads -v/--verbose and -d/--no-daemon. Anything else is reported and passed over. Settles the root first, and
  /// ends the program with the reason where it cannot be resolved.
  static DaemonOptions parse(int argc, char** argv);

  int verbosity = 0;
  bool detach = true;
};

/// A SIGCHLD handler that collects every child that has ended, and never waits for one that has not.
void reapChild(int signal);

/// How one daemon's start differs from the others'.
struct DaemonProfile {
  enum class DetachFailure { Ignored, Reported, Fatal };

  /// As in "qmmesgd starting".
  const char* name;
  /// What failure messages call the daemon.
  const char* shortName = name;
  /// The syslog identity, and the stem of the daemon's files in logs/.
  const char* identity;
  DetachFailure detachFailure = DetachFailure::Reported;
  void (*onChildSignal)(int) = reapChild;
  /// Whether standard output and error go to the log file, so that the daemon's children write there too.
  bool logsStandardStreams = false;
  bool logsStart = true;
};

/// Opens the log, moves to /tmp, detaches, clears the umask and opens syslog. Returns the stream that the logger now
/// writes to, which is standard error for a daemon that stays attached. A fatal failure ends the process.
///
/// Whoever starts a detaching daemon waits until it calls daemonReady, and then ends with status 0; if the daemon
/// ends first, its status is the starter's. So a daemon opens and binds what it needs before it calls daemonReady,
/// and the administrator who starts it learns of every failure on the way.
std::FILE* startDaemon(const DaemonProfile& profile, const DaemonOptions& options);

/// Lets the starter go, and gives up the terminal's standard streams. Does nothing for a daemon that stays attached.
void daemonReady();

/// Writes the message on the standard error of whoever waits for the daemon to be ready, if anybody does. An attached
/// daemon's log is its standard error already.
void tellStarter(const std::string& message);

/// The options that startDaemon was given.
const DaemonOptions& daemonOptions();

/// "No child processes (10)"
std::string errorWithNumber(int error);

void syslogCritical(const std::string& message);

/// Writes the message to syslog, to the log and to the starter, and ends the process with status 1.
[[noreturn]] void abortStartUp(const std::string& message);
