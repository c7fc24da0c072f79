// A job is one server build: a recipe built for one machine. Its progress is in the action audit, not in its row.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "libqmrepo/recipes/folders.h"
#include "libqmrepo/record/flag_set.h"
#include "libqmrepo/record/owned_record.h"

enum QMJobFlag {
  QM_JOB_FLAG_MODIFIED = 0,  ///< the built server has been changed on its machine
  QM_JOB_FLAG_USE_CACHE = 1,
};

using QMJobFlagSet = FlagSet<2>;

class QMJobInfo : public OwnedRecord<QMJobInfo> {
 public:
  explicit QMJobInfo(Repo* repo) : OwnedRecord(repo) {}
  QMJobInfo(Repo* repo, int id);
  /// A new job; nothing is looked up.
  QMJobInfo(Repo* repo, int machineID, int recipeID, const QMFolderType& folder);

  /// A filter of 0 or less matches everything.
  static void getJobs(Repo* repo, int machineID, int recipeID, int folderID, std::vector<QMJobInfo>& jobs);
  static void getJobsForBuildGroup(Repo* repo, int buildgroupID, std::vector<QMJobInfo>& jobs);
  /// The jobs of the group's latest batch.
  static void getLatestJobsForBuildGroup(Repo* repo, int buildgroupID, std::vector<QMJobInfo>& jobs);
  /// The id of the machine's newest job in the folder, or -1. Its cost does not grow with the machine's history.
  static int getNewestJobID(Repo* repo, int machineID, int folderID);

  int getMachineID() const { return machineID_; }
  int getRecipeID() const { return recipeID_; }
  /// -1 for a job that was made for a single machine.
  int getBuildGroupID() const { return buildgroupID_; }
  /// The jobs of one build of a group share the id of the first of them.
  int getBatchNumber() const { return batchNumber_; }
  const std::string& getStatus() const { return status_; }
  std::time_t getStartTime() const { return started_; }
  std::time_t getFinishTime() const { return completed_; }
  QMJobFlagSet getFlags() const { return flags_; }

  QMJobInfo& setBuildGroupID(int id) { return set(buildgroupID_, id); }
  QMJobInfo& setBatchNumber(int number) { return set(batchNumber_, number); }
  QMJobInfo& setStartTime(std::time_t time) { return set(started_, time); }
  QMJobInfo& setFinishTime(std::time_t time) { return set(completed_, time); }
  QMJobInfo& setFlags(const QMJobFlagSet& flags) { return set(flags_, flags); }

 private:
  friend Record;
  static const RecordType<QMJobInfo> kType;
  void load() { loadFirst(Where("id = ?", id_)); }
  void check() const;
  void store();

  int machineID_ = -1;
  int recipeID_ = -1;
  int buildgroupID_ = -1;
  int batchNumber_ = -1;
  std::string session_key_;
  std::string status_;
  std::time_t started_ = 0;
  std::time_t completed_ = 0;
  QMJobFlagSet flags_;
};
