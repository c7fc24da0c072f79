// A job as clients see it. Its row records no progress, so the stage times and the status come from the audit trail.
#pragma once

#include <vector>

#include "libqmrepo/jobs/jobs.h"
#include "libqmrepo/machines/build_groups.h"
#include "service/frame/request.h"
#include "service/jobs/vm_images.h"
#include "serviceStub.h"

inline constexpr char kServerBuild[] = "server build";

/// A job that the caller names, with the usual phrases.
QMJobInfo loadJob(const Request& request, int id);
/// The same, and the caller must have that access to it. `kind` is the log's word for the job.
QMJobInfo loadJob(const Request& request, int id, Access access, std::string_view kind = kServerBuild);

/// A build group that the caller names, with the phrases of the job services.
QMBuildGroupInfo loadBuildGroupOfJobs(const Request& request, int id);

/// What cannot be read is logged after `faultName`, and never fails the request. A blank job gets empty times and no
/// status.
void toSoapJobInfo(const Request& request, const QMJobInfo& job, VMImages& images, std::string_view faultName,
                   t__JobInfo& info);
void toSoapJobInfoArray(const Request& request, const std::vector<QMJobInfo>& jobs, t__ArrayOfJobInfo& list);
