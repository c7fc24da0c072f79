#include "libqmrepo/jobs/actions.h"

#include "common/text.h"
#include "libqmcgen/qmlogger.h"
#include "libqmrepo/sqlite/query.h"

namespace {

QMAction readAction(Stmt& row) {
  QMAction act;
  row.collectInto(act.id, act.type, act.desc, act.object, act.oldval, act.newval, act.user, act.date);
  return act;
}

std::string amongIfGiven(std::string_view column, const std::vector<std::string>& values) {
  if (values.empty()) return {};
  return text::cat(" AND ", column, " IN (", libqmrepo_make_bind_format_string(static_cast<int>(values.size())), ')');
}

}  // namespace

int newAction(Repo* repository, const QMAction& act, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const int id = query(repository, QM_STMT_newAction,
                         "INSERT INTO actions(type, desc, object, oldval, newval, user, date) VALUES(?,?,?,?,?,?,?)",
                         act.type, act.desc, act.object, act.oldval, act.newval, act.user, secondsNow())
                       .insert();
    traceSummary("newAction: new action_id = %d\n", id);
    return id;
  });
}

int getObjectActions(Repo* repository, int object, const std::vector<std::string>& types,
                     const std::vector<std::string>& subtypes, std::vector<QMAction>& actions, std::string& errmsg) {
  const int result = reportingErrors(errmsg, [&] {
    const std::string sql =
        text::cat("SELECT a.id, a.type, a.desc, a.object, a.oldval, a.newval, a.user, a.date FROM actions a WHERE ",
                  object == -1 ? "? = -1" : "a.object = ?", amongIfGiven("a.type", types),
                  amongIfGiven("a.desc", subtypes), " ORDER BY a.id");
    query(repository, sql, object, types, subtypes).appendTo(actions, readAction);
    return 0;
  });
  if (result < 0) QMLoggerLogmsg(" In getObjectActions error : " + errmsg);
  return result;
}
