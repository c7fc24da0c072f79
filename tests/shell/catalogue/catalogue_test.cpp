#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/applications/apps.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/platforms/server_roles.h"
#include "shell/support/transcript.h"
#include "support/family_builder.h"

namespace {

/// Family 1 has a little of everything, and family 2 has nothing.
class Catalogue : public ShellTest {
 protected:
  Catalogue() {
    const int shell = family.file(bash, "/bin/sh", std::string(1536, 'x'));
    family.file(bash, "/etc/bashrc", "umask 022\n");
    family.directory(bash, "/tmp");
    family.kernel(family.package("kernel"));
    family.sourcePackage();
    orThrow(newPackageEA(repo, {.obj_id = bash, .name = PackageGroupEAName, .value = "Shells", .folder = 1}, errmsg),
            errmsg);
    orThrow(newOrUpdateFileEA(repo, {.obj_id = shell, .name = FiletypeEAName, .value = "ELF", .folder = 1}, errmsg),
            errmsg);
    FamilyBuilder(repo, "Emptix", "2", "i386");
  }

  void application(const std::string& name, const std::string& type, int parent = -1) {
    const QMAppInfo app{
        .name = name, .description = "About " + name, .app_type = type, .familyId = family.id(), .parent = parent};
    orThrow(newApp(repo, app, errmsg), errmsg);
  }

  FamilyBuilder family{repo};
  const int bash =
      family.package("bash", {.version = "3.2", .packager = "Pat", .vendor = "Vera", .buildhost = "forge"});
};

TEST_F(ShellTest, AnEmptyCatalogueSaysSo) { play("catalogue/empty.txt"); }

TEST_F(Catalogue, AFamilyIsBrowsedDownToItsFiles) { play("catalogue/browsing.txt"); }

TEST_F(Catalogue, SummariesShowWhatWasLastComputed) { play("catalogue/summaries.txt"); }

TEST_F(Catalogue, PackagesAreMadeAndFilled) { play("catalogue/package_changes.txt"); }

TEST_F(Catalogue, ApplicationsAreListedByType) {
  application("Web", StackApplicationTypeOC);
  application("Ftp", StackApplicationTypeOC, 1);
  application("Spooler", StackApplicationTypeSvc);
  play("catalogue/applications.txt");
}

TEST_F(Catalogue, ServerRolesAreListedWithTheirContents) {
  QMServerRole web(repo, "web", family.id(), "Web Server");
  QMServerRole core(repo, "core", family.id(), "The Core");
  web.pushToDatabase();
  core.setBase(true).pushToDatabase();
  QMDependencyObject(QM_DEP_TYPE_SERVER_ROLE, web.getID())
      .setDependencies(repo, family.id(), QM_DOM_SERVER_ROLE,
                       {{QM_DEP_TYPE_SERVER_ROLE, core.getID()}, {QM_DEP_TYPE_PACKAGE, bash}},
                       {QM_DEP_MANDATORY, QM_DEP_MANDATORY});
  play("catalogue/server_roles.txt");
}

}  // namespace
