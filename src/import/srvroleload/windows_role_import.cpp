#include "import/srvroleload/windows_role_import.h"

#include <Poco/SAX/SAXException.h>

#include <filesystem>
#include <set>

#include "import/srvroleload/role_writer.h"
#include "libqmrepo/catalogue/packages.h"

namespace fs = std::filesystem;

namespace {

/// The paths, in name order.
std::set<std::string> xmlFilesIn(const std::string& directory) {
  std::set<std::string> files;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      const fs::path extension = entry.path().extension();
      if (extension == ".xml" || extension == ".XML") files.insert(entry.path());
    }
  } catch (const fs::filesystem_error&) {
    throw ToolFailure("No files found in directory");
  }
  return files;
}

}  // namespace

int WindowsRoleImport::work() {
  const WindowsRoleSet roles = readRoleSet();
  const auto repo = openRepository();
  const int packageID = packageIds().front();
  std::vector<QMPackage> packages;
  if (std::string errmsg; getIdentifiedPackages(repo.get(), packageID, "", packages, errmsg) < 0) {
    throw ToolFailure("Failed to get data for package ID ", packageID, " (reason: ", errmsg, ").");
  }
  if (packages.empty()) throw ToolFailure(kNoPackages);
  writeServerRoles(roles, repo.get(), packages.front().familyID);
  return EXIT_OK;
}

WindowsRoleSet WindowsRoleImport::readRoleSet() const {
  WindowsRoleSet roles;
  std::vector<xml::Document> localizations;
  for (const std::string& path : xmlFilesIn(importDirectory())) {
    const xml::Document document = readXmlDataFile(path);
    if (!document) continue;
    if (hasRoleLocalization(document)) {
      localizations.push_back(document);
    } else {
      roles.readRoleDefinitions(document);
    }
  }
  for (const xml::Document& document : localizations) roles.readRoleLocalization(document);
  return roles;
}

xml::Document WindowsRoleImport::readXmlDataFile(const std::string& path) const {
  try {
    if (std::error_code error; !fs::exists(path, error)) {
      throw ToolFailure("XML data file was not found in the package directory.", path, "'.");
    }
    return xml::parse(xml::readText(path));
  } catch (const ToolFailure& failure) {
    logger().fatal(failure.what());
    return {};
  } catch (const Poco::XML::SAXParseException&) {
    return {};
  }
}
