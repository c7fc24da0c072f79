/*
 * Stores a family and its distribution on construction, then adds packages and dentries under the
 * ids it kept. Files, links and directories pass through one writer, which climbs towards the root
 * for missing parents; a map of the directories already made ends the climb early. A kernel or
 * source package is an ordinary record, tied to the family by a dependency.
 */
#include "support/family_builder.h"

#include <sys/stat.h>

#include <filesystem>

#include "libqmrepo/catalogue/dependencies.h"
#include "libqmrepo/catalogue/distributions.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/files/contents.h"
#include "libqmrepo/files/dentries.h"

namespace {

// Takes an lvalue, as the setter chains yield, so a temporary record lives until its id is
// returned.
int stored(auto& record) {
  record.checkInvariants();
  record.pushToDatabase();
  return record.getID();
}

}  // namespace

FamilyBuilder::FamilyBuilder(Repo* repo, const std::string& name, const std::string& version, const std::string& arch,
                             const std::string& os)
    : repo_(repo), arch_(arch) {
  const auto flags = QMFamilyFlagSet().set(QM_FAMILY_FLAG_HAS_PACKAGES);
  id_ = stored(QMFamily(repo).setName(name).setVersion(version).setArch(arch).setOS(os).setFlags(flags));
  distributionID_ = stored(QMDistribution(repo).setName("Base").setFamilyID(id_));
}

int FamilyBuilder::package(const std::string& name, QMPackage details) {
  details.name = name;
  // An id of -1 counts as unset, so a caller can choose another family or distribution.
  if (details.familyID == -1) details.familyID = id_;
  if (details.distributionID == -1) details.distributionID = distributionID_;
  if (details.arch.empty()) details.arch = arch_;
  if (details.version.empty()) details.version = "1.0";
  if (details.release.empty()) details.release = "1";
  if (details.os.empty()) details.os = "linux";
  return orThrow(newPackage(repo_, details, errmsg_), errmsg_);
}

int FamilyBuilder::sourcePackage() {
  const int source = package("source");
  QMDependencyObject(QM_DEP_TYPE_FAMILY, id_)
      .setDependencies(repo_, id_, QM_DOM_SOURCE_PKG, {{QM_DEP_TYPE_PACKAGE, source}}, {QM_DEP_MANDATORY});
  return source;
}

int FamilyBuilder::file(int package, const std::string& path, std::string_view contents, mode_t permissions) {
  return dentry(package, path, S_IFREG | permissions, contents);
}

int FamilyBuilder::link(int package, const std::string& path, const std::string& target) {
  return dentry(package, path, S_IFLNK | 0777, target);
}

int FamilyBuilder::directory(int package, const std::string& path) {
  // A directory stays with the package that first needed it; a later call for another package gets
  // the same id.
  if (!directories_.contains(path)) directories_.emplace(path, dentry(package, path, S_IFDIR | 0755, ""));
  return directories_.at(path);
}

int FamilyBuilder::kernel(int package, const std::string& version) {
  const int image = file(package, "/boot/vmlinuz-" + version, "kernel " + version);
  directory(package, "/lib/modules/" + version + "/kernel");
  QMDependencyObject(QM_DEP_TYPE_FAMILY, id_)
      .setDependencies(repo_, id_, QM_DOM_KERNEL, {{QM_DEP_TYPE_DENTRY, image}}, {QM_DEP_DEFAULT});
  return image;
}

int FamilyBuilder::dentry(int package, const std::string& path, mode_t mode, std::string_view contents) {
  // Paths must be absolute, as the recursion ends only at "/", whose parent is 0. For /boot/x in a
  // new family, "/" is stored first, then /boot, then x.
  const QMFileInfo place{.parentID = path == "/" ? 0 : directory(package, std::filesystem::path(path).parent_path()),
                         .pathname = path,
                         .familyID = id_,
                         .distributionID = distributionID_,
                         .packageID = package,
                         .symlinkName = S_ISLNK(mode) ? std::string(contents) : ""};
  QMBFile data{.mode = mode};
  data.insertStringContent(contents);
  const int id = orThrow(newOrUpdateDentry(repo_, place, data, errmsg_), errmsg_);
  // Contents are attached by id, so the dentry has to be stored first; a link's contents are its
  // target.
  orThrow(setFileContents(repo_, id, data, S_ISLNK(mode), "tester", errmsg_), errmsg_);
  return id;
}
