// addPathname and removePathname: one entry of the family's tree, and all that lies below it.
#pragma once

#include <string>

struct JobRun;

enum class PathMode { Add, Remove };

/// Links are not followed. A path that the family lacks is no failure.
int applyPathInstruction(JobRun& run, const std::string& path, PathMode mode);
