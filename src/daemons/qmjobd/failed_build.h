// The end of a build that could not record it itself: one that was killed, or failed before it could say so.
#pragma once

#include <ctime>
#include <string>

class Repo;

/// Records the job's build as failed for the reason, unless the build has recorded an error or a finish since it
/// started, and logs what became of it.
void recordFailure(Repo* repo, const std::string& jobId, std::time_t started, const std::string& reason);
