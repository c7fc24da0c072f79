#include "libqmrepo/applications/apps.h"

#include <iostream>

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

namespace {

constexpr std::size_t kLongestNewDescription = 512;

constexpr std::string_view kColumns =
    "name, displayname, description, start_prog, typeID, pathname, args, setupdll, requires, family, pkg_id, folder,"
    " parent, path_id, svctype, svcstarttype, svcerrorcontrol, svcstartname, svcsectionname";
/// For kColumns, lmb and lmd.
const std::string kValues = libqmrepo_make_bind_format_string(21);

/// The walk starts at the roots, so it never enters a loop of parents.
constexpr std::string_view appQueryBase = R"(
  WITH RECURSIVE x(id, hname) AS (
    SELECT id, name FROM tesapps WHERE parent = -1
    UNION ALL
    SELECT e.id, x.hname || '/' || e.name FROM tesapps e JOIN x ON e.parent = x.id)
  )";

QMAppInfo readApp(Stmt& row) {
  QMAppInfo app;
  int type = 0;
  row.collectInto(app.appId, app.hier_name, app.name, app.displayname, app.description, app.start_prog, type,
                  app.pathname, app.args, app.setup_dll, app.requires_, app.familyId, app.pkg_id, app.folder,
                  app.parent, app.path_id, app.svcType, app.svcStartType, app.svcErrorControl, app.svcStartName,
                  app.svcSectionName);
  if (std::string errmsg; appNameFromType(row.getRepo(), type, app.app_type, errmsg) < 0) {
    std::cerr << "fetch_our_rows: " << app.name << " has unknown type id = " << type << '\n';
  }
  return app;
}

int select(Repo* repo, QMLibqmStmtId id, std::string_view sql, int key, std::vector<QMAppInfo>& apps,
           std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repo, id, sql, key).appendTo(apps, readApp);
    return 0;
  });
}

std::string hierarchyWhere(std::string_view condition) {
  return text::cat(appQueryBase, "SELECT id, hname, ", kColumns, " FROM x JOIN tesapps USING (id) WHERE ", condition,
                   " ORDER BY hname, id");
}

Query writing(Repo* repo, QMLibqmStmtId id, std::string_view sql, const QMAppInfo& app, const std::string& user,
              const auto&... key) {
  std::string errmsg;
  const int type = orThrow(appTypeFromName(repo, app.app_type, errmsg), errmsg);
  return query(repo, id, sql, app.name, app.displayname, app.description, app.start_prog, type, app.pathname, app.args,
               app.setup_dll, app.requires_, app.familyId, app.pkg_id, app.folder, app.parent, app.path_id, app.svcType,
               app.svcStartType, app.svcErrorControl, app.svcStartName, app.svcSectionName, user, secondsNow(), key...);
}

}  // namespace

int appTypeFromName(Repo* repo, const std::string& name, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto id =
        query(repo, QM_STMT_appTypeFromName, "SELECT id FROM tesapps_types WHERE name = ?", name).value<int>();
    if (!id) throw QMNoMatchException("No match for type name " + name);
    return *id;
  });
}

int appNameFromType(Repo* repo, int type_id, std::string& name, std::string& errmsg) {
  name = "Unknown";
  return reportingErrors(errmsg, [&] {
    if (query(repo, QM_STMT_appNameFromType, "SELECT name FROM tesapps_types WHERE id = ?", type_id).into(name))
      return 0;
    throw QMNoMatchException(text::cat("No match for type id ", type_id));
  });
}

int newApp(Repo* repo, const QMAppInfo& app, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    QMAppInfo stored = app;
    stored.description = app.description.substr(0, kLongestNewDescription);
    stored.folder = 1;
    const auto sql = text::cat("INSERT INTO tesapps(", kColumns, ", lmb, lmd) VALUES(", kValues, ")");
    const int id = writing(repo, QM_STMT_newApp, sql, stored, app.user_name).insert();
    if (!libqmrepoValidRecordId(id)) throw QMClassException("Unable to get new App id , app not created");
    traceSummary("newApp: new app_id = %d\n", id);
    return id;
  });
}

int setAppInfo(Repo* repo, const std::string& user, const QMAppInfo& app, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    const auto sql = text::cat("UPDATE tesapps SET (", kColumns, ", lmb, lmd) = (", kValues, ") WHERE id = ?");
    writing(repo, QM_STMT_setAppInfo, sql, app, user, app.appId).execute();
    traceSummary("setAppInfo: updated app_id = %d\n", app.appId);
    return 0;
  });
}

int getAppInfo(Repo* repo, int appid, std::vector<QMAppInfo>& apps, std::string& errmsg) {
  return select(repo, QM_STMT_getAppInfo, text::cat("SELECT id, '', ", kColumns, " FROM tesapps WHERE id = ?"), appid,
                apps, errmsg);
}

int getAppsFromFolder(Repo* repo, int folder, std::vector<QMAppInfo>& apps, std::string& errmsg) {
  return select(repo, QM_STMT_getAppsFromFolder, hierarchyWhere("folder = ?"), folder, apps, errmsg);
}

int getAppsForFamily(Repo* repo, int family, std::vector<QMAppInfo>& apps, std::string& errmsg) {
  return select(repo, QM_STMT_getAppsForFamily, hierarchyWhere("family = ? AND folder = 1"), family, apps, errmsg);
}
