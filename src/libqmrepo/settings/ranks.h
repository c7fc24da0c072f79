// The two small tables that classify settings: what a setting does with its value, and how specific it is.
// Their rows come with the repository. Programs know them by name, never by id.
#pragma once

#include <string>
#include <vector>

class Repo;

struct QMSettingActionType {
  /// "Set Variable", "Write To File" or "Append To File".
  std::string action_action = {};
  int id = -1;
};

struct QMSettingRank {
  std::string name = {};
  int id = -1;
  /// The higher, the more specific.
  int rank = 0;
};

/// By name.
int getSettingActionTypes(Repo* repository, std::vector<QMSettingActionType>& actiontypevec, std::string& errmsg);

/// Lowest first.
int getSettingRanks(Repo* repository, std::vector<QMSettingRank>& rankvec, std::string& errmsg);

/// The id of the action type. It is 0 for an unknown name and -1 for a failure, both with `errmsg`.
int libqmrepo_getActionTypeId(Repo* repository, const std::string& desired_action, std::string& errmsg);

/// The id of the rank `rankname`, whose value goes to `value_out`. A failure's text calls it `origrankname`.
int libqmrepo_getRankValueFromName(Repo* repository, const std::string& rankname, const std::string& origrankname,
                                   int* value_out, std::string& errmsg);
