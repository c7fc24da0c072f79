#include "shell/jobs/job_record.h"

#include "shell/frame/records.h"

JobRecord toJobRecord(const t__JobInfo& info) {
  return {.jobID = info.jobID,
          .machineID = info.machineID,
          .recipeID = info.recipeID,
          .queued = textOf(info.queued),
          .started = textOf(info.started),
          .finished = textOf(info.finished),
          .deploymentStarted = textOf(info.deploymentStarted),
          .deploymentFinished = textOf(info.deploymentFinished),
          .status = textOf(info.status),
          .userName = textOf(info.userName),
          .groupName = textOf(info.groupName),
          .jobperm = {info.jobperm.user, info.jobperm.group, info.jobperm.other},
          .folder = info.folder,
          .lmb = textOf(info.lmb),
          .lmd = info.lmd,
          .vmfilename = textOf(info.vmfilename)};
}
