#include "libqmrepo/settings/ranks.h"

#include <algorithm>

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

int getSettingActionTypes(Repo* repository, std::vector<QMSettingActionType>& actiontypevec, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repository, QM_STMT_getSettingActionTypes, "SELECT name, id FROM setting_action_types ORDER BY name, id")
        .appendTo(actiontypevec, [](Stmt& row) {
          return QMSettingActionType{row.collectText(), row.collectInteger()};
        });
    return 0;
  });
}

int getSettingRanks(Repo* repository, std::vector<QMSettingRank>& rankvec, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repository, QM_STMT_getSettingRanks, "SELECT name, id, rank FROM setting_ranks ORDER BY rank, id")
        .appendTo(rankvec, [](Stmt& row) {
          return QMSettingRank{row.collectText(), row.collectInteger(), row.collectInteger()};
        });
    return 0;
  });
}

int libqmrepo_getActionTypeId(Repo* repository, const std::string& desired_action, std::string& errmsg) {
  const std::string notFound = text::cat("Cannot find action type \"", desired_action, '"');
  std::vector<QMSettingActionType> types;
  if (std::string reason; getSettingActionTypes(repository, types, reason) < 0) {
    traceSummary("getSettingActionTypes returned error %s\nBut we print Cannot find action type msg instead...\n",
                 reason.c_str());
    errmsg = text::cat(notFound, ", no action_types table.", reason);
    return -1;
  }
  const auto type = std::ranges::find(types, desired_action, &QMSettingActionType::action_action);
  const int id = type == types.end() ? 0 : type->id;
  if (!libqmrepoValidRecordId(id)) errmsg = notFound + " in action_types_table.";
  return id;
}

int libqmrepo_getRankValueFromName(Repo* repository, const std::string& rankname, const std::string& origrankname,
                                   int* value_out, std::string& errmsg) {
  std::vector<QMSettingRank> ranks;
  if (std::string reason; getSettingRanks(repository, ranks, reason) < 0) {
    traceSummary("getSettingRanks returned error %s\nBut we print Cannot find setting_ranks msg instead...\n",
                 reason.c_str());
    errmsg = "Cannot find setting_ranks table. " + reason;
    return -1;
  }
  const auto rank = std::ranges::find(ranks, rankname, &QMSettingRank::name);
  if (rank == ranks.end()) {
    errmsg = text::cat("Cannot find setting_ranks table entry named \"", origrankname, '"');
    return -1;
  }
  *value_out = rank->rank;
  return rank->id;
}
