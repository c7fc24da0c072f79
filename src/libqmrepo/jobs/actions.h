// The table `actions`: the audit trail. A job's status is derived from it, since the job's own row records no progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Repo;

/// One thing that happened to an object.
struct QMAction {
  int id = -1;
  /// A dotted name, such as "job.build".
  std::string type = {};
  /// The step or operation, such as "start".
  std::string desc = {};
  int object = -1;
  std::string oldval = {};
  std::string newval = {};
  /// The user or program that recorded the action.
  std::string user = {};
  std::int64_t date = 0;
};

/// Records the action as of now, and returns its id.
int newAction(Repo* repository, const QMAction& act, std::string& errmsg);

/// Appends, oldest first, the object's actions whose type is in `types` and whose description is in `subtypes`.
/// Object -1 and an empty list stand for any.
int getObjectActions(Repo* repository, int object, const std::vector<std::string>& types,
                     const std::vector<std::string>& subtypes, std::vector<QMAction>& actions, std::string& errmsg);
