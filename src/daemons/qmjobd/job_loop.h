// Takes jobs off the System V queue, and runs build-job for one at a time, in the order in which they came.
//
// A pass never waits and is told the time, so whoever drives the loop owns the clock. Builds are watched and logged,
// but build-job is never killed; what it leaves running when it ends is. A build that fails without recording it is
// recorded as failed, and so is one that an earlier daemon started and did not see end; how a build ends changes
// nothing else.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/qmjobd/failed_build.h"

class Repo;

struct JobQueueEntry {
  long platform;
  std::int32_t buildKind;
  /// Whether to build the server, rather than only prepare the build.
  std::int32_t buildFlag;
  std::string jobId;
};

/// The SIGCHLD handler. It has the next pass look for the end of the build.
void onChildSignal(int signal);

/// "Process PID: " and what the wait status says.
std::string childStatusText(pid_t pid, int status);

class JobLoop {
 public:
  /// The builds are recorded in the repository.
  JobLoop(int queue, Repo* repo, bool verbose, std::function<pid_t()> fork = ::fork)
      : queue_(queue), repo_(repo), verbose_(verbose), fork_(std::move(fork)), unseen_(repo) {}

  /// Reaps, looks after the builds of an earlier daemon, receives at most one message, and starts a job if it can.
  /// Returns how long to rest before the next pass.
  std::chrono::milliseconds pass(std::time_t now);

 private:
  struct Build {
    pid_t pid;
    std::time_t startTime;
    /// In case SIGCHLD was missed.
    std::time_t nextReapTime;
  };

  void reap(std::time_t now);
  std::optional<int> reapJobChild(bool quiet) const;
  void noteEnd(int status) const;
  void dequeue(std::time_t now, std::string_view prefix, std::string_view stop);
  void watch(std::time_t now);

  bool poll();
  void noteEmptyPoll();

  bool start(std::time_t now);
  std::vector<std::string> buildArguments(const JobQueueEntry& job) const;
  void logCommand(const std::vector<std::string>& arguments) const;

  std::string queueLengthText() const;

  int queue_;
  Repo* repo_;
  bool verbose_;
  std::function<pid_t()> fork_;
  UnseenBuilds unseen_;
  /// The first pass looks for them, before it starts a build.
  std::time_t nextUnseenCheck_ = 0;
  /// The first one stays until its build has been reaped.
  std::deque<JobQueueEntry> jobs_;
  std::optional<Build> build_;
  /// Only grows: once a build has taken long, later ones are not reported before they take longer.
  std::int64_t runTimeMultiple_ = 1;
  std::int64_t pollCount_ = 0;
  std::int64_t startCount_ = 0;
  bool logNextEmptyPoll_ = true;
};
