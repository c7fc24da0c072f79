// What the package builders ask of a Windows component, whether it comes as INF files or as an MSI package.
//
// An importer serves one file. If that could not be loaded, every question has an empty answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winharvest/base/file_paths.h"
#include "winharvest/registry/registry_tree.h"

class ImportPackage {
 public:
  virtual ~ImportPackage() = default;

  /// Does nothing once a file is loaded.
  virtual void LoadFile(std::string_view path) = 0;
  /// Adds a further file to the loaded one.
  virtual void AppendFile(std::string_view /*path*/) {}

  /// Which files go where.
  virtual void GenerateSetupPath(FilePaths& paths) = 0;
  virtual void ExtractRegistrySettingsAddReg(RegistryTree& tree) = 0;
  /// The batch commands that register its libraries and programs.
  virtual void ExtractRegistrySettingsRegDlls(std::vector<std::string>& /*commands*/) {}
  /// The access lists of registry keys, each a native key path, a line feed and a descriptor.
  virtual void ExtractRegistryDACLs(std::vector<std::string>& records) = 0;
};
