#include "import/srvroleload/role_writer.h"

#include <algorithm>
#include <map>

#include "common/options/tool_failure.h"
#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "import/roles/role_table.h"
#include "libqmrepo/applications/apps.h"

namespace {

using Applications = std::vector<QMAppInfo>;

constexpr std::string_view kManuallyConfigured[] = {"File", "RRAS", "DomainController"};
constexpr char kManualConfigurationNote[] =
    R"(<br /><div class="manualconfig">This server role requires additional manual configuration.</div>)";

/// What roles need that their files do not say.
const std::map<std::string, std::vector<std::string>> kOptionalComponents = {
    {"STS", {"sharepoint"}},
    {"Print", {"pmcsnap"}},
    {"MailServer", {"pop3service", "pop3admin"}},
    {"MediaServer", {"wms_server"}},
    {"File",
     {"netoc", "dfsfrsui", "dfsrhelper", "dfsr", "fsrstandard", "srm", "sanmgmt", "macsrv", "msnfs", "nfsclient",
      "nfsadminui", "rpcxdr", "portmap", "nfsserver", "nfsserverauth", "mapserver"}},
};

bool matches(const QMAppInfo& application, std::string_view type, std::string_view name) {
  return application.app_type == type && text::equalsIgnoringCase(application.name, name);
}

class RoleWriter {
 public:
  RoleWriter(const WindowsRoleSet& set, const Applications& applications, FamilyWriter& writer)
      : set_(set), applications_(applications), writer_(writer), table_(writer) {}

  void write(const RoleDefinition& definition) {
    const QMDependencyObject role = findOrCreate(definition.name);
    for (const std::string& name : definition.subRoles) link(role, findOrCreate(name));
    for (const std::string& name : definition.services) linkServices(role, name);
    if (!kOptionalComponents.contains(definition.name)) return;
    for (const std::string& name : kOptionalComponents.at(definition.name)) linkOptionalComponents(role, name);
  }

 private:
  QMDependencyObject findOrCreate(const std::string& name) {
    NewRole role{.name = name, .visible = isKnownRole(name)};
    if (const RoleDefinition* definition = set_.findRoleDefinition(name)) {
      role.displayName = definition->displayName;
      role.description = definition->description;
    }
    if (std::ranges::count(kManuallyConfigured, name) > 0) role.description += kManualConfigurationNote;
    return table_.findOrCreate(role);
  }

  void linkServices(const QMDependencyObject& role, const std::string& name) {
    for (const QMAppInfo& service : applications_) {
      if (!matches(service, StackApplicationTypeSvc, name)) continue;
      for (const int id : resolveApplication(service)) link(role, {QM_DEP_TYPE_TESAPP, id});
    }
  }

  /// A service stands for the optional components of its package, and for itself only if there are none.
  std::vector<int> resolveApplication(const QMAppInfo& service) const {
    std::vector<int> ids = collectOptionalComponents(service.pkg_id);
    if (ids.empty()) ids.push_back(service.appId);
    return ids;
  }

  std::vector<int> collectOptionalComponents(int packageID) const {
    std::vector<int> ids;
    for (const QMAppInfo& candidate : applications_) {
      if (candidate.app_type == StackApplicationTypeOC && candidate.pkg_id == packageID) ids.push_back(candidate.appId);
    }
    return ids;
  }

  void linkOptionalComponents(const QMDependencyObject& role, const std::string& name) {
    for (const QMAppInfo& component : applications_) {
      if (matches(component, StackApplicationTypeOC, name)) link(role, {QM_DEP_TYPE_TESAPP, component.appId});
    }
  }

  void link(const QMDependencyObject& role, const QMDependencyObject& member) {
    const QMDependency dependency = writer_.link(role, member, QM_DOM_SERVER_ROLE, QM_DEP_MANDATORY);
    if (!dependency.exists()) writer_.store(dependency);
  }

  const WindowsRoleSet& set_;
  const Applications& applications_;
  FamilyWriter& writer_;
  RoleTable table_;
};

}  // namespace

void writeServerRoles(const WindowsRoleSet& roles, Repo* repo, int familyID) {
  Applications applications;
  if (std::string errmsg; getAppsForFamily(repo, familyID, applications, errmsg) < 0) {
    throw ToolFailure(ToolFailure::Status::Software, kExceptionHeading,
                      "Database error retrieving application information (familyID = ", familyID,
                      "), (message: ", errmsg, ").");
  }
  FamilyWriter::process(repo, familyID, [&](FamilyWriter& writer) {
    RoleWriter roleWriter(roles, applications, writer);
    for (const RoleDefinition& role : roles.roles()) {
      roleWriter.write(role);
      writer.commit();
    }
  });
}
