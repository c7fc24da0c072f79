// The audit trail: what was done to which object, when and by whom. Builds and reports record their progress in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/frame/session.h"

struct ActionRecord {
  /// Such as "job.build".
  std::string type;
  /// The sub-type, such as "finish".
  std::string desc;
  int object = -1;
  std::string oldval;
  std::string newval;
  std::string user;
  std::int64_t date = 0;
};

/// The actions of the job's build, oldest first. There are none for a job that does not exist.
std::vector<ActionRecord> getJobActions(ShellSession& session, int jobId);

/// The types and sub-types are lists with commas; an empty one, like the object -1, selects all. A positive count takes
/// so many of the oldest, a negative one of the newest, and 0 all, oldest first.
std::vector<ActionRecord> getFilteredObjectActions(ShellSession& session, int objectId, const std::string& types,
                                                   const std::string& subTypes, int count = 0);
