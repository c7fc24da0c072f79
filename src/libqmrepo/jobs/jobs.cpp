#include "libqmrepo/jobs/jobs.h"

#include "libqmrepo/machines/machines.h"
#include "libqmrepo/recipes/recipes.h"

const RecordType<QMJobInfo> QMJobInfo::kType{
    .table = {"jobs",
              {{"id", &QMJobInfo::id_},
               {"recipe", &QMJobInfo::recipeID_},
               {"machine", &QMJobInfo::machineID_},
               {"buildgroup_id", &QMJobInfo::buildgroupID_},
               {"session_key", &QMJobInfo::session_key_},
               {"status", &QMJobInfo::status_},
               {"started", &QMJobInfo::started_},
               {"completed", &QMJobInfo::completed_},
               {"user_name", &QMJobInfo::user_},
               {"group_name", &QMJobInfo::group_},
               {"user_perm", &QMJobInfo::user_perm_},
               {"group_perm", &QMJobInfo::group_perm_},
               {"other_perm", &QMJobInfo::other_perm_},
               {"folder", &QMJobInfo::folder_id_},
               {"flags", &QMJobInfo::flags_},
               {"batch_number", &QMJobInfo::batchNumber_},
               {"lmb", &QMJobInfo::lmb_},
               {"lmd", &QMJobInfo::lmd_}}},
    .statements = {.load = QM_STMT_getJobInfo, .insert = QM_STMT_newJob, .update = QM_STMT_setJobInfo},
    .loading = {.prefix = "9QMJobInfo:getFromDatabase", .noMatch = "No such job ID"},
    .pushing = {.noNewID = "Unable to get new job id, entry not created"},
};

QMJobInfo::QMJobInfo(Repo* repo, int id) : OwnedRecord(repo, id) { tryLoad(); }

QMJobInfo::QMJobInfo(Repo* repo, int machineID, int recipeID, const QMFolderType& folder)
    : OwnedRecord(repo), machineID_(machineID), recipeID_(recipeID) {
  setFolder(folder);
}

void QMJobInfo::getJobs(Repo* repo, int machineID, int recipeID, int folderID, std::vector<QMJobInfo>& jobs) {
  list(repo, __func__, QM_STMT_getJobs,
       Where()
           .addIf(machineID > 0, "machine = ?", machineID)
           .addIf(recipeID > 0, "recipe = ?", recipeID)
           .addIf(folderID > 0, "folder = ?", folderID),
       jobs);
}

void QMJobInfo::getJobsForBuildGroup(Repo* repo, int buildgroupID, std::vector<QMJobInfo>& jobs) {
  demand(buildgroupID > 0, "getJobsForBuildGroup: Invalid build group id.");
  list(repo, __func__, QM_STMT_getJobsForBuildGroup, Where("buildgroup_id = ?", buildgroupID), jobs);
}

void QMJobInfo::getLatestJobsForBuildGroup(Repo* repo, int buildgroupID, std::vector<QMJobInfo>& jobs) {
  demand(buildgroupID > 0, "getLatestJobsForBuildGroup: Invalid build group id.");
  list(repo, __func__, QM_STMT_getLatestJobsForBuildGroup,
       Where("batch_number = (SELECT MAX(batch_number) FROM jobs WHERE buildgroup_id = ?)", buildgroupID), jobs);
}

int QMJobInfo::getNewestJobID(Repo* repo, int machineID, int folderID) {
  return query({repo, "getNewestJobID: "},
               "SELECT id FROM jobs WHERE machine = ? AND folder = ? ORDER BY id DESC LIMIT 1", machineID, folderID)
      .value<int>()
      .value_or(-1);
}

void QMJobInfo::check() const {
  demand(QMMachineInfo(repo_, machineID_).isUpToDate(),
         text::cat("Invariant failed - invalid machine ID ", machineID_, '.'));
  demand(QMRecipeInfo(repo_, recipeID_).isUpToDate(),
         text::cat("Invariant failed - invalid recipe ID ", recipeID_, '.'));
  demand(getFolder().isUpToDate(), text::cat("Invariant failed - invalid folder ID ", folder_id_, '.'));
}

void QMJobInfo::store() {
  // The column has no reader, and is always written empty.
  session_key_.clear();
  writeRow();
}
