#include "daemons/qmjobd/qmjobd.h"

#include <poll.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "common/daemon.h"
#include "common/paths.h"
#include "common/vocabulary/job_queue.h"
#include "daemons/qmjobd/job_loop.h"

namespace {

constexpr DaemonProfile kProfile{.name = "qmjobd",
                                 .identity = "QMjobd",
                                 .detachFailure = DaemonProfile::DetachFailure::Fatal,
                                 .onChildSignal = onChildSignal,
                                 .logsStandardStreams = true};

/// Unlike sleep_for, this ends when a signal arrives.
void pauseFor(std::chrono::milliseconds pause) { ::poll(nullptr, 0, static_cast<int>(pause.count())); }

}  // namespace

int runJobDaemon(int argc, char** argv) {
  const DaemonOptions options = DaemonOptions::parse(argc, argv);
  const int queue = ::msgget(paths::jobQueueKey(), IPC_CREAT | kJobQueueMode);
  if (queue < 0) {
    const std::string message = "Unable to startup jobd message queue: " + errorWithNumber(errno);
    std::cerr << message << '\n';
    syslogCritical(message);
    return EXIT_FAILURE;
  }
  startDaemon(kProfile, options);

  JobLoop loop(queue, options.verbosity > 0);
  for (;;) pauseFor(loop.pass(std::time(nullptr)));
}
