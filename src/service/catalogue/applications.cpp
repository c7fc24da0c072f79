// The applications and services of the families.
#include "libqmrepo/applications/apps.h"
#include "libqmrepo/files/dentries.h"
#include "service/frame/conversions.h"

namespace {

// Texts go through request.copy, while numbers are assigned directly. Used as the element
// converter in listApplications.
void toSoapApplication(const Request& request, const QMAppInfo& app, t__Application& info) {
  info.id = app.appId;
  info.name = request.copy(app.name);
  info.hname = request.copy(app.hier_name);
  info.displayname = request.copy(app.displayname);
  info.description = request.copy(app.description);
  info.startprog = request.copy(app.start_prog);
  info.apptype = request.copy(app.app_type);
  info.pathname = request.copy(app.pathname);
  info.args = request.copy(app.args);
  info.setupdll = request.copy(app.setup_dll);
  info.requires_ = request.copy(app.requires_);
  info.startname = request.copy(app.svcStartName);
  info.svcsectionname = request.copy(app.svcSectionName);
  info.familyId = app.familyId;
  info.pkgId = app.pkg_id;
  info.folder = app.folder;
  info.parent = app.parent;
  info.svctype = app.svcType;
  info.svcstarttype = app.svcStartType;
  info.svcerrorctrl = app.svcErrorControl;
  // The application holds only the id of its file, so the file's data takes a lookup of its own
  // for each application. Where there is no such file, info.app is not filled in here and the
  // application is still listed.
  if (const auto file = request.firstIfAny<QMFileInfo>(getQMFileInfoForFileID, app.path_id)) {
    toSoapFileInfo(request, *file, info.app);
  }
}

/// Lists the applications that belong to the `kind` of object with that id. `what` words a failure.
void listApplications(Request& request, const char* hmac, std::string_view kind, int id, std::string_view what,
                      const auto& lookup, ArrayOfApplication& list) {
  // The id is checked before the caller's rights and before any lookup, so a bad id fails the same
  // way for whoever sends it.
  checkId(id, kind);
  // All three operations below come through here, so this one line sets the privilege they need.
  request.authorize(hmac, {QMPrivilege::DABData});
  // With kind "family", id 7 and "existing applications for", this reads ": Failed to get existing
  // applications for family (id = 7)."
  const std::string failed = text::cat(": Failed to get ", what, ' ', kind, " (id = ", id, ").");
  request.fill(list, request.list<QMAppInfo>(failed, lookup, id), toSoapApplication);
}

}  // namespace

int qmt__getApplicationInfo(soap* context, const char* hmac, int AppID, ArrayOfApplication& list) {
  return serve(context, __func__, [&](Request& request) {
    listApplications(request, hmac, "application", AppID, "application data for", getAppInfo, list);
    // The list is already filled here, so its size tells whether the application exists. Only this
    // operation makes a fault of an empty result: a family or a folder may well have no
    // applications.
    if (list.__size > 0) return;
    throw clientFault(text::cat(": Unable to get application data for application (id = ", AppID, ")."),
                      noRecord("application", AppID));
  });
}

int qmt__getApplicationsForFamily(soap* context, const char* hmac, int familyID, ArrayOfApplication& list) {
  return serve(context, __func__, [&](Request& request) {
    listApplications(request, hmac, "family", familyID, "existing applications for", getAppsForFamily, list);
  });
}

int qmt__getApplications(soap* context, const char* hmac, ArrayOfApplication& list) {
  return serve(context, __func__, [&](Request& request) {
    // The caller names no folder. The id comes from the request's active folder and then passes
    // the same check as an id that a caller sends.
    const int active = request.activeFolder().getID();
    listApplications(request, hmac, "folder", active, "existing applications from", getAppsFromFolder, list);
  });
}
