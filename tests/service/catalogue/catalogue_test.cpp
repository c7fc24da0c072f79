/*
 * Calls the service's catalogue operations on a small family kept in the repository and compares
 * each outcome as one line of text. The fixture stores a kernel package with its kernel and a bash
 * package with its shell, and the tests add what else they need through builders or raw SQL. A
 * successful call is shown as its list and a failed one as its error, so the same helpers serve
 * both. The response members are shared by the calls of a test, each of which is read before the
 * next is made. Tests that drop a table to force a database error do so last, since nothing after
 * it could use that table.
 */
#include <gmock/gmock.h>

#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/applications/apps.h"
#include "libqmrepo/attributes/attributes.h"
#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/platforms/server_roles.h"
#include "support/family_builder.h"
#include "support/service.h"

namespace {

using testing::HasSubstr;

// An id that no record in these tests has, for dangling links and failed look-ups.
constexpr int kGone = 9999;

/// Ann has no privileges.
class Catalogue : public ServiceTest {
 protected:
  /// The items of the list that a call has filled, or its failure.
  std::string shown(int code, const auto& list, const auto& describe) {
    // The list is taken by reference and read only here, after the call that produced the code has
    // filled it, since arguments are evaluated before the body runs.
    return code == SOAP_OK ? text::join(itemsOf(list, describe), ", ") : answer(code);
  }
  std::string paths(int code) { return shown(code, files, &t__FileInfo::pathname); }
  std::string names(int code) {
    // The colon stays when a package has no group, as in "kernel:".
    return shown(code, packages.packages,
                 [](const t__PackageInfo& package) { return text::cat(package.name, ':', package.group); });
  }

  // Stores the dependency directly in the repository, so that tests can also link to records that
  // do not exist.
  void link(QMDependencyObject from, QMDependencyObject to, QMDepDomain domain) {
    QMDependency(repo, family.id(), from, to).setDomain(domain).setEnforcement(QM_DEP_MANDATORY).pushToDatabase();
  }

  // A parent of -1 puts the application at the top level. The file need not exist, and the type is
  // simply one that the repository already has.
  int application(const char* name, int parent, int file) {
    const QMAppInfo app{.name = name,
                        .displayname = text::upper(name),
                        .app_type = sql("SELECT name FROM tesapps_types LIMIT 1"),
                        .familyId = family.id(),
                        .parent = parent,
                        .path_id = file};
    return orThrow(newApp(repo, app, errmsg), errmsg);
  }

  const char* const ann = addUser("ann");
  // The order of these members matters: the packages need the family, and each file needs the
  // package that holds it.
  FamilyBuilder family{repo};
  const int kernelPackage = family.package("kernel");
  const int kernel = family.kernel(kernelPackage);
  const int bash = family.package("bash");
  const int shell = family.file(bash, "/bin/bash");
  ArrayOfFileInfo files;
  qmt__ArrayOfPackageInfoResponse packages;
};

TEST_F(Catalogue, FilesAreFoundByDirectoryPackageIdAndName) {
  const auto listing = [&](const char* path, int limit = 0) {
    return paths(service.getFilesForDirectory(ann, family.id(), path, limit, files));
  };
  family.file(bash, "/bin/ash");
  // Paths without a second slash, such as "/bin", do not match the pattern and get directory 0,
  // which is how the listing of "/" finds them; "/bin/bash" keeps its directory.
  sql("UPDATE dentries SET DirId = 0 WHERE pathname NOT LIKE '/%/%'");
  EXPECT_EQ(listing("/"), "/bin, /boot, /lib");
  EXPECT_EQ(listing("/bin"), "/bin/ash, /bin/bash");
  // The limit cuts the list after sorting by name, as ash was stored after bash. A limit of 0 sets
  // none here.
  EXPECT_EQ(listing("/bin", 1), "/bin/ash");
  // A trailing slash is not removed, so this is a different directory name.
  EXPECT_EQ(listing("/bin/"),
            "Client: Unable to find directory '/bin/' in family (id = 1). | No available file record exists.");
  // Every bad parameter is reported in one answer, not just the first.
  EXPECT_EQ(paths(service.getFilesForDirectory("nobody", 0, "", -1, files)),
            "Client: Bad request parameter. | Invalid family ID (0). Invalid (NULL or empty) directory name. "
            "Invalid file count (-1). ");

  EXPECT_THAT(paths(service.getFilesForPackage(ann, bash, files)), HasSubstr("/bin/ash"));
  EXPECT_EQ(paths(service.getFileInfoForFileID(ann, shell, files)), "/bin/bash");
  EXPECT_EQ(paths(service.getFileInfoForFileID(ann, kGone, files)), "");
  EXPECT_EQ(paths(service.findFilesByName(ann, "%bash", -1, files)), "/bin/bash");
  // In a search by name 0 asks for no files and -1 for all, unlike in a directory listing, where 0
  // means all and -1 is refused.
  EXPECT_EQ(paths(service.findFilesByName(ann, "%bash", 0, files)), "");
}

TEST_F(Catalogue, KernelsSkipDanglingLinksAndMarkedModulesWin) {
  // Neither link leads to a kernel: the first names a file that does not exist, the second is of
  // the package kind but carries a file's id. The listing must pass over both without failing.
  link({QM_DEP_TYPE_FAMILY, family.id()}, {QM_DEP_TYPE_DENTRY, kGone}, QM_DOM_KERNEL);
  link({QM_DEP_TYPE_FAMILY, family.id()}, {QM_DEP_TYPE_PACKAGE, shell}, QM_DOM_KERNEL);
  EXPECT_EQ(paths(service.findKernelsForFamily(ann, family.id(), files)), "/boot/vmlinuz-2.6.18");

  const auto modules = [&](const char* name) { return paths(service.findModulesForKernel(ann, name, kernel, files)); };
  // With no module stored, the call fails instead of returning an empty list.
  EXPECT_THAT(modules(""), HasSubstr(text::cat("Server: Failed to get modules for kernel (id = ", kernel, ").")));
  family.file(kernelPackage, "/lib/modules/2.6.18/kernel/e1000.ko");
  EXPECT_EQ(modules("e1000"), "/lib/modules/2.6.18/kernel/e1000.ko");
  EXPECT_THAT(modules("tg3"), HasSubstr("Server: Failed to get module tg3 for kernel"));
  // A row in kernels with this kernel as its parent takes precedence over the search by path:
  // e1000.ko is still in the package, yet only the marked file is listed.
  sql(text::cat("INSERT INTO kernels(fileid, parent, state, attr) VALUES(", shell, ", ", kernel, ", 3, 3)"));
  EXPECT_EQ(modules(""), "/bin/bash");

  sql("DROP TABLE dependencies");
  EXPECT_THAT(paths(service.findKernelsForFamily(ann, family.id(), files)), HasSubstr("Server: Failed to get kernels"));
}

TEST_F(Catalogue, FamiliesOfferTheTypesOfTheirFlags) {
  const FamilyBuilder imported(repo, "Imported");
  // The flags decide which recipe types are offered: 4 leaves the imported family one, while the
  // fixture's family, whose flags are untouched, has two.
  sql(text::cat("UPDATE families SET flags = 4 WHERE id = ", imported.id()));
  qmt__getFamilyInfoResponse response;
  EXPECT_EQ(shown(service.getAvailableFamilies(response), response.info,
                  [](const t__FamilyInfo& info) {
                    return text::cat(info.family.name, info.family.release, ' ', info.recipeTypes.__size);
                  }),
            "Testix 2, Imported 1");

  t__status result = -1;
  EXPECT_EQ(answer(service.updateSummaryInfoForFamily(ann, family.id(), result)), kOk);
  EXPECT_NE(sql("SELECT count(*) FROM summary_data"), "0");
}

TEST_F(Catalogue, ADistributionsIdComesBeforeItsName) {
  const FamilyBuilder other(repo, "Other");
  qmt__ArrayOfDistributionInfoResponse found;
  const auto familiesOf = [&](int code) { return shown(code, found.distributions, &t__DistributionInfo::familyid); };
  EXPECT_EQ(familiesOf(service.getAllDistributions(ann, found)), "1, 2");
  // An id of -1 leaves the choice to the name, which both families' distributions bear. The name
  // is case-sensitive, as the next call shows.
  EXPECT_EQ(familiesOf(service.getIdentifiedDistributions(ann, -1, "Base", found)), "1, 2");
  EXPECT_EQ(familiesOf(service.getIdentifiedDistributions(ann, -1, "base", found)), "");
  EXPECT_EQ(familiesOf(service.getIdentifiedDistributions(ann, other.distributionID(), "x", found)), "2");
  // An id that is given but unknown yields an empty list, whereas 0 counts as no id and fails when
  // there is no name either.
  EXPECT_EQ(familiesOf(service.getIdentifiedDistributions(ann, kGone, nullptr, found)), "");
  EXPECT_THAT(familiesOf(service.getIdentifiedDistributions(ann, 0, nullptr, found)), HasSubstr("Neither name nor"));
}

TEST_F(Catalogue, PackagesComeWithTheirOldestGroup) {
  // Shells is stored first, so it is the group shown although Base would come first by name.
  for (const char* group : {"Shells", "Base"}) {
    orThrow(newPackageEA(repo, {.obj_id = bash, .name = PackageGroupEAName, .value = group, .folder = 1}, errmsg),
            errmsg);
  }
  // The source package is left out of the family's ordinary list and returned only by the call for
  // source packages.
  const int source = family.sourcePackage();
  EXPECT_EQ(names(service.getPackagesForFamily(ann, family.id(), packages)), "kernel:, bash:Shells");
  EXPECT_EQ(names(service.getIdentifiedPackages(ann, 0, "bash", packages)), "bash:Shells");
  EXPECT_EQ(names(service.getIdentifiedPackages(ann, kernelPackage, nullptr, packages)), "kernel:");
  EXPECT_EQ(names(service.getPackagesWithExtendedAttribute(ann, family.id(), "", "Shells", 1, 0, packages)),
            "bash:Shells");
  EXPECT_EQ(
      shown(service.getSourcePackageForFamily(ann, family.id(), packages), packages.packages, &t__PackageInfo::id),
      std::to_string(source));

  sql("INSERT INTO package_categories(id, name, type) VALUES(77, 'tools', 'base')");
  sql(text::cat("UPDATE packages SET category = 77 WHERE id = ", bash));
  const auto byCategory = [&](const char* name) {
    return shown(service.getPackagesInfo(ann, family.id(), name, packages), packages.packages, [](const auto& row) {
      return text::cat(row.name, ' ', row.categoryname, '/', row.categorytype, ' ', row.dentryname);
    });
  };
  EXPECT_THAT(byCategory("tools"), HasSubstr("bash tools/base bash"));
  // Without a category name the call succeeds with an empty list.
  EXPECT_EQ(byCategory(nullptr), "");

  // Losing the groups must not lose the packages: they are still listed, with an empty group, and
  // only the daemon's log tells of the failure.
  sql("DROP TABLE package_attributes");
  EXPECT_THAT(names(service.getAllPackages(ann, packages)), testing::StartsWith("kernel:, bash:, "));
  EXPECT_THAT(daemonLog(), HasSubstr(": Unable to get package group information for package "));
}

TEST_F(Catalogue, ANewPackageTakesFilesByCopyAndByMove) {
  qmt__newPackageResponse created;
  const auto create = [&](const char* identity, int distribution) {
    return answer(service.newPackage(identity, family.id(), distribution, "linux", "zsh", "5", "1", "x86_64", "me",
                                     "us", "here", -1, created));
  };
  EXPECT_EQ(create(ann, family.distributionID()), kForbidden);
  // The administrator passes the privilege check that stopped Ann, so the missing distribution is
  // what fails.
  EXPECT_THAT(create(kAdmin, kGone), HasSubstr("Client: Unable to get distribution data."));
  ASSERT_EQ(create(kAdmin, family.distributionID()), kOk);
  const int zsh = created.id;
  EXPECT_EQ(sql(text::cat("SELECT name, buildtime, category, lmb FROM packages WHERE id = ", zsh)),
            "zsh|-1|-1|qmadmin");
  EXPECT_THAT(create(kAdmin, family.distributionID()), HasSubstr("Package with specified parameters already exists."));

  qmt__moveOrCopyFileToPackageResponse handed;
  ASSERT_EQ(answer(service.copyFileToPackage(ann, zsh, shell, handed)), kOk);
  // A copy gets an id of its own, while a move keeps the file's id.
  EXPECT_NE(handed.id, shell);
  ASSERT_EQ(answer(service.moveFileToPackage(ann, zsh, kernel, handed)), kOk);
  EXPECT_EQ(handed.id, kernel);
  // The file is already in this package, so moving it there again fails.
  EXPECT_THAT(answer(service.moveFileToPackage(ann, zsh, kernel, handed)), HasSubstr("Server: Failed to move file"));
  EXPECT_EQ(answer(service.copyFileToPackage(ann, kGone, shell, handed)),
            text::cat("Client: Unable to copy file (id = ", shell, ") to package (id = 9999). | ",
                      "No available package record exists for package (id = 9999)."));
}

TEST_F(Catalogue, ApplicationsAreListedWithTheirFilesIfTheyHaveAny) {
  const int web = application("web", -1, shell);
  // A child whose file does not exist is still listed, with an empty path, and its shown name
  // starts with its parent's: "web/ftp".
  application("ftp", web, kGone);
  ArrayOfApplication list;
  const auto apps = [&](int code) {
    return shown(code, list,
                 [](const auto& app) { return text::cat(app.hname, '=', text::orEmpty(app.app.pathname)); });
  };
  EXPECT_EQ(apps(service.getApplications(kAdmin, list)), "web=/bin/bash, web/ftp=");
  EXPECT_EQ(apps(service.getApplicationsForFamily(kAdmin, family.id(), list)), "web=/bin/bash, web/ftp=");
  // The look-up of a single application leaves the hierarchical name empty, so the text starts
  // with the equals sign.
  EXPECT_EQ(apps(service.getApplicationInfo(kAdmin, web, list)), "=/bin/bash");
  EXPECT_THAT(apps(service.getApplicationInfo(kAdmin, kGone, list)), HasSubstr("Client: Unable to get application"));
  EXPECT_EQ(apps(service.getApplications(ann, list)), kForbidden);
}

TEST_F(Catalogue, ARoleDescribesEachMemberAndCountsHiddenChildren) {
  QMServerRole web(repo, "web", family.id(), "Web");
  web.pushToDatabase();
  QMServerRole hidden(repo, "core", family.id(), "Core");
  hidden.setVisible(false).pushToDatabase();
  // One member of each kind that the description tells apart, with a package that does not exist
  // and a kind that has no description of its own. The contents are expected in this order.
  const std::vector<QMDependencyObject> members{{QM_DEP_TYPE_SERVER_ROLE, hidden.getID()},
                                                {QM_DEP_TYPE_TESAPP, application("ftp", -1, shell)},
                                                {QM_DEP_TYPE_PACKAGE, bash},
                                                {QM_DEP_TYPE_DENTRY, shell},
                                                {QM_DEP_TYPE_PACKAGE, kGone},
                                                {QM_DEP_TYPE_DEPENDENCY, 1},
                                                {QM_DEP_TYPE_RECIPE, 1}};
  for (const auto& member : members) link({QM_DEP_TYPE_SERVER_ROLE, web.getID()}, member, QM_DOM_SERVER_ROLE);

  ArrayOfServerRole roles;
  // The hidden role is missing from the list but still counts as a child of web, hence the 1.
  EXPECT_EQ(shown(service.getServerRoles(ann, -1, 0, roles), roles,
                  [](const auto& role) { return text::cat(role.name, ' ', role.familyType, ' ', role.hasChildren); }),
            "web linux 1");
  EXPECT_EQ(answer(service.getServerRoles(ann, 0, 0, roles)),
            "Client: Bad request parameter. | Invalid family ID (0). ");

  ArrayOfServerRoleContent list;
  const auto contents = [&](const char* name) {
    return shown(service.getContentsForServerRole(ann, name, family.id(), list), list,
                 [](const auto& member) { return text::cat(member.name, ' ', member.description); });
  };
  // A missing package keeps its kind but is called Unknown; a conditional dependency has no name
  // to show, and the recipe falls through to the unknown kind.
  EXPECT_EQ(contents("web"),
            "core <Server role> Core, ftp <Application> FTP, bash <Package> bash-1.0, bash <File> /bin/bash, "
            "Unknown <Package>, ----- <Conditional dependency>, <unknown> <Unknown>");
  // A null name is reported like an empty one.
  EXPECT_EQ(contents(nullptr), "Client: Bad request parameter. | Non-existent server role (). ");
}

}  // namespace
