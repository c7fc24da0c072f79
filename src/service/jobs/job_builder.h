// Turns one recipe into jobs, a machine at a time: each is stored with its settings, and then handed to qmjobd.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/vocabulary/job_queue.h"
#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/recipes/recipes.h"
#include "service/frame/request.h"

class JobBuilder {
 public:
  /// Thrown when a job cannot be marked as one of its batch, for which no machine is to blame.
  struct BatchFailure {
    int jobID;
    std::string reason;
  };

  /// Identifies the caller, and throws unless they may build the recipe. With a build group, the jobs are one batch
  /// of that group.
  JobBuilder(Request& request, const char* hmac, int recipeID, int buildFlag, std::optional<int> buildGroupID = {});

  /// Throws a Fault or 403 if the machine gets no job, or if its job is stored but cannot be queued. That has been
  /// logged, and leaves the builder fit for the next machine; a job that could not be queued also records why, as its
  /// status. A full queue is waited for as long as the service waits for the write lock, once for all the builder's
  /// jobs: the waits end together at one deadline.
  QMJobInfo build(int machineID);

 private:
  QMRecipeInfo acceptRecipe(const char* hmac);
  void acceptMachine(int machineID) const;
  QMJobInfo newJob(int machineID) const;
  QMJobInfo store(int machineID);
  void addSettings(const QMJobInfo& job) const;
  void joinBatch(QMJobInfo& job) const;
  void enqueue(int jobID);
  void recordNotQueued(int jobID, std::string_view reason) const;
  Fault refusedQueue(int jobID, const std::string& why) const;

  Request& request_;
  int recipeID_;
  std::optional<int> buildGroupID_;
  /// The id of the first job that was stored.
  std::optional<int> batchNumber_;
  std::optional<QMFolderType> activeFolder_;
  JobQueueMessage message_;
  /// When the waits for room in the queue end; set by the first that finds it full.
  std::optional<std::chrono::steady_clock::time_point> roomDeadline_;
};
