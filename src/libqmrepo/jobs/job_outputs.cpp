#include "libqmrepo/jobs/job_outputs.h"

#include <array>

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

namespace {

QMJobStatus readOutput(Stmt& row) {
  QMJobStatus output;
  row.collectInto(output.jobid, output.dataCenter, output.hostname, output.datastore, output.username, output.status,
                  output.started, output.completed);
  return output;
}

}  // namespace

int addJobOutputs(Repo* repo, int jobID, const std::string& datastore, const std::string& dataCenter,
                  const std::string& hostname, const std::string& username, const std::string& fileType,
                  const std::string& status, const std::string& user, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const std::array values{dataCenter, hostname, datastore, username, fileType, status};
    const std::int64_t now = secondsNow();
    const int id = query({repo, text::join(values, ":") + ':'}, QM_STMT_addJobOutputs,
                         "INSERT INTO job_outputs(job_id, datacenter, hostname, datastore, username, fileType, status,"
                         " started, completed, lmb, lmd) VALUES(?,?,?,?,?,?,?,?,0,?,?)",
                         jobID, values, now, user, now)
                       .insert();
    traceSummary("addJobOutputs: new id = %d\n", id);
    return id;
  });
}

int updateStatusToJobOutputs(Repo* repo, int jobID, int id, const std::string& status, std::int64_t timeCompleted,
                             std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    constexpr std::string_view kUpdate =
        "UPDATE job_outputs SET status = ?, completed = ? WHERE job_id = ? AND id = ? RETURNING id";
    return query(repo, QM_STMT_updateStatusToJobOutputs, kUpdate, status, timeCompleted, jobID, id).any() ? 1 : 0;
  });
}

int getUploadStatusForJobID(Repo* repo, int JobID, std::vector<QMJobStatus>& statusVec, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repo, QM_STMT_UploadStatusForJob,
          "SELECT job_id, datacenter, hostname, datastore, username, status, started, completed"
          " FROM job_outputs WHERE job_id = ? ORDER BY id",
          JobID)
        .appendTo(statusVec, readOutput);
    return 0;
  });
}
