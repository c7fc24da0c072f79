// Takes jobs off the System V queue, and runs build-job for one at a time, in the order in which they came.
//
// What it holds is on the disk (held_jobs.h), so a new loop first takes up the jobs that the last daemon held: it runs
// those that it had not started, and waits for the build that it had. That build-job is named in the list before it
// may run, so that the next daemon waits for it however long it takes to begin.
//
// A pass never waits and is told the time, so whoever drives the loop owns the clock. Builds are watched and logged,
// but build-job is never killed; what it leaves running when it ends is: the daemon adopts it, as a subreaper, and ends
// its own tree once no build-job runs. A build that fails without recording it is recorded as failed, and so is one
// that no daemon saw end, which an earlier daemon started or somebody ran by hand; how a build ends changes nothing
// else.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "daemons/qmjobd/failed_build.h"
#include "daemons/qmjobd/held_jobs.h"

class Repo;
struct JobQueueMessage;

/// The SIGCHLD handler. It has the next pass look for the end of the build.
void onChildSignal(int signal);

/// "Process PID: " and what the wait status says.
std::string childStatusText(pid_t pid, int status);

class JobLoop {
 public:
  /// Ends what a build-job that has ended left below the daemon, and names what does not end (endDescendants).
  using EndAdopted = std::function<std::vector<std::string>()>;

  /// The builds are recorded in the repository. The daemon adopts what its build-jobs leave, and `endAdopted` ends it.
  /// It receives nothing until it is given its queue (serve).
  JobLoop(Repo* repo, bool verbose, std::function<pid_t()> fork, EndAdopted endAdopted)
      : repo_(repo), verbose_(verbose), fork_(std::move(fork)), endAdopted_(std::move(endAdopted)), unseen_(repo) {
    takeUp();
  }

  /// The jobs of a move of the job queue that was cut short, after those that the last daemon held, each once: the
  /// queue's copies of them are dropped, so whoever moved them may have put them there too. Returns how many it took
  /// up, which those that the last daemon held already are not, or nothing where the list cannot be written: it must
  /// hold them before the move's file goes.
  std::optional<std::size_t> takeUpMoved(const std::vector<JobQueueMessage>& moved);

  /// The installation's job queue, which the daemon makes once every check of its start has passed. What is on it now
  /// may hold copies of the jobs taken up, which are dropped; whatever comes later is a new request.
  void serve(int queue);

  /// Reaps, looks after the builds of an earlier daemon, receives at most one message, and starts a job if it can.
  /// Returns how long to rest before the next pass.
  std::chrono::milliseconds pass(std::time_t now);

 private:
  struct Build {
    pid_t pid;
    std::time_t startTime;
    /// In case SIGCHLD was missed.
    std::time_t nextReapTime;
    StartedBuild started;
    /// The job's last record before the build started, by which its failure tells whether it recorded anything.
    std::optional<LastRecord> beforeStart;
  };

  /// The build that the last daemon started for the first job.
  struct EarlierBuild {
    StartedBuild started;
    /// Its build-job while that runs; afterwards, or if the list did not name it, its job's folder tells.
    FileDescriptor process;
    /// Whether the build-job has been looked for.
    bool opened = false;
    /// Whether the last look at it, at its build-job or at its folder, failed.
    bool failing = false;
    /// Whether the log has said that the build runs.
    bool told = false;
  };

  void takeUp();
  bool earlierBuildRuns(std::time_t now);
  bool openEarlierBuildJob(const std::string& jobId);
  bool earlierBuildStillRuns(const std::string& jobId);
  void lookForUnseenBuilds();
  std::vector<int> jobsOfTheQueue() const;
  /// Whether the list could be written.
  bool keepHeld();

  void reap(std::time_t now);
  std::optional<int> reapJobChild(bool quiet) const;
  void noteEnd(int status);
  void dequeue(std::time_t now, std::string_view prefix, std::string_view stop);
  void watch(std::time_t now);

  bool poll();
  ssize_t peek(JobQueueMessage& message);
  ssize_t receive(JobQueueMessage& message);
  bool renewQueue();
  void removePeeked();
  void tookOffTheQueue();
  void noteEmptyPoll();

  bool start(std::time_t now);
  std::vector<std::string> buildArguments(const JobQueueEntry& job) const;
  void logCommand(const std::vector<std::string>& arguments) const;

  std::string queueLengthText() const;

  int queue_ = -1;
  Repo* repo_;
  bool verbose_;
  std::function<pid_t()> fork_;
  EndAdopted endAdopted_;
  UnseenBuilds unseen_;
  HeldJobs held_;
  /// Who put a copy of a job that was taken up on the kernel's queue: the last daemon kept what it had not yet taken
  /// off, and a move puts there every job of its file, whoever held that job.
  enum class CopiedBy { LastDaemon, Move };
  /// What the last daemon held, and the jobs of a move that was cut short. A message that is still on the kernel's
  /// queue with one of these ids was kept by it, or put there by the move, and not yet taken off; but only among the
  /// messages that were there as the daemon was given the queue, of which `startedWith_` are still to be taken off.
  std::map<std::string, CopiedBy> takenUp_;
  std::size_t startedWith_ = 0;
  std::optional<EarlierBuild> earlier_;
  /// Whether the kernel can copy a message without taking it off its queue.
  bool canPeek_ = true;
  /// The first pass looks for them, before it starts a build.
  std::time_t nextUnseenCheck_ = 0;
  std::time_t lastUnseenCheck_ = 0;
  /// The first one stays until its build has been reaped.
  std::deque<JobQueueEntry> jobs_;
  std::optional<Build> build_;
  /// Only grows: once a build has taken long, later ones are not reported before they take longer.
  std::int64_t runTimeMultiple_ = 1;
  std::int64_t pollCount_ = 0;
  std::int64_t startCount_ = 0;
  bool logNextEmptyPoll_ = true;
  /// Whether the queue was removed and could not be made again, which is logged once.
  bool queueLost_ = false;
};
