// A job's files, for the handlers that list them or report on them.
#pragma once

#include <string_view>
#include <vector>

#include "libqmrepo/jobs/job_contents.h"
#include "service/frame/request.h"

std::vector<QMFileInfo> filesOfJob(const Request& request, int jobID, QMOrderByField order, std::string_view failed);
