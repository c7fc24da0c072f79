// The end of a build that could not record it itself: one that was killed, or failed before it could say so.
#pragma once

#include <ctime>
#include <string>

/// Records the job's build as failed for the reason, unless the build has recorded an error or a finish since it
/// started. Returns whether it did, and throws std::runtime_error if it cannot.
bool recordFailure(const std::string& jobId, std::time_t started, const std::string& reason);
