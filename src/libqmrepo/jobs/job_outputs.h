// The table `job_outputs`: the deliveries of a job's image to virtual-machine hosts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Repo;

/// One delivery.
struct QMJobStatus {
  int jobid = -1;
  /// The sender's own words, such as "BEGINS".
  std::string status = {};
  std::string dataCenter = {};
  std::string hostname = {};
  std::string datastore = {};
  /// The user on the receiving host.
  std::string username = {};
  std::int64_t started = 0;
  /// Below 1 while the delivery is in progress.
  std::int64_t completed = 0;
  /// The list leaves these two empty.
  std::string lmb = {};
  std::int64_t lmd = 0;
};

/// Records a delivery that starts now, on behalf of the repository user `user`, and returns its id.
int addJobOutputs(Repo* repo, int jobID, const std::string& datastore, const std::string& dataCenter,
                  const std::string& hostname, const std::string& username, const std::string& fileType,
                  const std::string& status, const std::string& user, std::string& errmsg);

/// A time of 0 leaves the delivery in progress. Returns 1, or 0 if the job has no delivery `id`.
int updateStatusToJobOutputs(Repo* repo, int jobID, int id, const std::string& status, std::int64_t timeCompleted,
                             std::string& errmsg);

/// Oldest first.
int getUploadStatusForJobID(Repo* repo, int JobID, std::vector<QMJobStatus>& statusVec, std::string& errmsg);
