// Server roles and their members. Any user may look.
#include "libqmrepo/platforms/server_roles.h"

#include "libqmrepo/applications/apps.h"
#include "libqmrepo/catalogue/packages.h"
#include "libqmrepo/files/dentries.h"
#include "service/frame/conversions.h"
#include "service/frame/told_reasons.h"

namespace {

constexpr int kEveryFamily = -1;

struct Member {
  std::string name;
  std::string description;
};

Member describe(const Request& request, const QMDependencyObject& object) {
  const auto unknown = [](const char* kind) { return Member{"Unknown", kind}; };
  switch (object.type) {
    case QM_DEP_TYPE_SERVER_ROLE: {
      const QMServerRole role(request.repo(), object.id);
      if (!role.isUpToDate()) return unknown("<Server role>");
      return {role.getName(), "<Server role> " + role.getDisplayName()};
    }
    case QM_DEP_TYPE_TESAPP: {
      const auto app = request.firstIfAny<QMAppInfo>(getAppInfo, object.id);
      if (!app) return unknown("<Application>");
      return {app->name, "<Application> " + app->displayname};
    }
    case QM_DEP_TYPE_PACKAGE: {
      const auto package = request.firstIfAny<QMPackage>(getIdentifiedPackages, object.id, "");
      if (!package) return unknown("<Package>");
      return {package->name, text::cat("<Package> ", package->name, '-', package->version)};
    }
    case QM_DEP_TYPE_DENTRY: {
      const auto file = request.firstIfAny<QMFileInfo>(getQMFileInfoForFileID, object.id);
      if (!file) return unknown("<File>");
      return {text::split(file->pathname, '/').back(), "<File> " + file->pathname};
    }
    case QM_DEP_TYPE_DEPENDENCY: return {"-----", "<Conditional dependency>"};
    default: return {"<unknown>", "<Unknown>"};
  }
}

void toSoapServerRoleContent(const Request& request, const QMDependencyObject& object, t__ServerRoleContent& info) {
  const Member member = describe(request, object);
  info.name = request.copy(member.name);
  info.description = request.copy(member.description);
}

const char* nameOf(QMFamilyType type) {
  switch (type) {
    case QM_FAMILY_WINDOWS: return "windows";
    case QM_FAMILY_LINUX: return "linux";
    default: return "unknown";
  }
}

/// Hidden roles count too. A role whose children cannot be read is shown without any.
bool hasChildren(Repo* repo, const QMServerRole& role) {
  try {
    std::vector<QMServerRole> children;
    QMServerRole::getServerRoles(repo, children, role.getFamilyID(), role.getID());
    return !children.empty();
  } catch (const QMRepoException&) {
    return false;
  }
}

void toSoapServerRole(const Request& request, const QMServerRole& role, t__ServerRole& info) {
  info.id = role.getID();
  info.name = request.copy(role.getName());
  info.displayname = request.copy(role.getDisplayName());
  info.description = request.copy(role.getDescription());
  info.familyId = role.getFamilyID();
  info.familyType = request.copy(nameOf(role.getFamilyType()));
  info.hasChildren = hasChildren(request.repo(), role) ? 1 : 0;
  info.isBase = role.isBase() ? 1 : 0;
}

QMServerRole loadServerRole(const Request& request, std::string_view name, int familyID) {
  QMServerRole role(request.repo(), std::string(name), familyID, "");
  checkArgument(role.exists(), text::cat("Non-existent server role (", name, "). "));
  blamingClient(": Database error fetching server role.", [&] { role.getFromDatabase(); });
  return role;
}

}  // namespace

int qmt__getContentsForServerRole(soap* context, const char* hmac, const char* rolename, int familyID,
                                  ArrayOfServerRoleContent& list) {
  return serve(context, __func__, [&](Request& request) {
    Arguments().id(familyID, "family").check();
    request.identify(hmac);
    const QMServerRole role = loadServerRole(request, text::orEmpty(rolename), familyID);
    std::vector<QMDependencyObject> members;
    blamingServer(request, text::cat(": Failed to get contents of server role \"", role.getName(), '.'),
                  [&] { role.getContentsList(members); });
    request.fill(list, members, toSoapServerRoleContent);
  });
}

int qmt__getServerRoles(soap* context, const char* hmac, int familyID, int parentID, ArrayOfServerRole& list) {
  return serve(context, __func__, [&](Request& request) {
    if (familyID != kEveryFamily) Arguments().id(familyID, "family").check();
    request.identify(hmac);
    std::vector<QMServerRole> roles;
    blamingServer(request, text::cat(": Failed to get server role data for family (id = ", familyID, ")."),
                  [&] { QMServerRole::getServerRoles(request.repo(), roles, familyID, parentID); });
    std::erase_if(roles, [](const QMServerRole& role) { return !role.isVisible() && !role.isBase(); });
    request.fill(list, roles, toSoapServerRole);
  });
}
