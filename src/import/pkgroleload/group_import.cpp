/*
 * Loads the selected packages and the package groups of their family, then writes package links
 * and server roles through one FamilyWriter. The groups are loaded before the writer starts, so a
 * missing or malformed groups file ends the run before any link or role is written. Storing that
 * file uses a transaction of its own, which also stays outside the writer's work.
 */
#include "import/pkgroleload/group_import.h"

#include <filesystem>

#include "import/pkgroleload/group_roles.h"
#include "import/pkgroleload/package_dependencies.h"
#include "import/pkgroleload/roles_file.h"

namespace {

// Tried in this order, and the first that exists is used.
constexpr const char* kGroupsFiles[] = {
    "/repodata/yumgroups.xml",
    "/repodata/comps.xml",
    "/RedHat/base/comps.xml",
    "/Server/repodata/comps-rhel5-server-core.xml",
};

}  // namespace

int GroupImport::work() try {
  const auto repo = openRepository();
  ImportPackages packages;
  loadPackagesById(repo.get(), packageIds(), packages.selected);
  if (packages.selected.empty()) throw ToolFailure(kNoPackages);
  // The map is sorted by name, so the package whose name sorts first decides the family for the
  // whole run.
  const int familyID = packages.selected.begin()->second.familyID;
  const PackageGroups groups = loadGroups(repo.get(), familyID);

  FamilyWriter::process(repo.get(), familyID, [&](FamilyWriter& writer) {
    // Both imports look up partners among the family's packages, so these must be loaded first.
    loadPackagesOfFamily(repo.get(), familyID, packages.family);
    importPackageDependencies(packages, writer, logger());
    importServerRoles(groups, packages, writer, logger());
  });
  return EXIT_OK;
} catch (const Poco::Exception& error) {
  throw ToolFailure(error.displayText());
}

PackageGroups GroupImport::loadGroups(Repo* repo, int familyID) const {
  std::string contents;
  fetchServerRolesFile(repo, familyID, contents);
  if (!contents.empty()) return readPackageGroups(xml::parse(contents));

  logger().debug(
      text::cat("No XML data file found in the repository for family (id=", familyID, "), checking local disk..."));
  contents = xml::readText(findGroupsFile());
  // Later runs read only the stored copy, so a file is not stored unless it parses.
  const xml::Document document = xml::parse(contents);
  storeServerRolesFile(repo, familyID, contents);
  return readPackageGroups(document);
}

std::string GroupImport::findGroupsFile() const {
  for (const char* candidate : kGroupsFiles) {
    std::string path = text::cat(importDirectory(), '/', candidate);
    // With an error code, exists does not throw: a path that cannot be examined counts as absent,
    // and the search goes on.
    if (std::error_code error; std::filesystem::exists(path, error)) return path;
  }
  throw ToolFailure("No XML data file found in repository or on disk, exiting.");
}
