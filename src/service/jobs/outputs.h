// The records of a job's uploads. qmvm keeps them up to date, and an unfinished one holds back the next upload.
#pragma once

#include <string>
#include <vector>

#include "libqmrepo/jobs/job_outputs.h"
#include "service/frame/request.h"

/// Oldest first.
std::vector<QMJobStatus> uploadsOf(const Request& request, int jobID);

/// Adds an entry of the built-in owner's to the audit trail. `step` is "start" or "end".
void auditUpload(const Request& request, int jobID, std::string step, std::string message);
