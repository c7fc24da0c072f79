// Works out what Windows Installer would decide before a first, default installation of a package: the properties,
// the place of every directory, and which components get installed.
//
// It installs nothing and runs no code of the package. The host has no say: its environment is never read.
#pragma once

#include <map>
#include <set>

#include "winharvest/msi/msi_database.h"

/// The long one of `short|long`.
std::string ExtractLongFileName(std::string_view name);

class InstallerEngine {
 public:
  InstallerEngine(const MsiDatabase& database, bool is64Bit);

  /// An empty value removes the property.
  void SetProperty(const std::string& name, const std::string& value) { properties_[name] = value; }
  /// Moves a directory, and those below it, to a formatted text. False if that cannot be done.
  bool setDirectory(const std::string& directory, std::string_view formatted);
  /// Decides on features and components, from the properties as they are now.
  void CostFinalize(const MsiDatabase& database);

  bool FShouldInstallComponent(const std::string& component) const { return installed_.contains(component); }
  /// Empty for an unknown component.
  std::string GetDirectoryFromComponent(const std::string& component) const;
  /// The long name of the component's first file.
  std::string GetFileNameFromComponent(const std::string& component) const;

  /// Such as `C:\Program Files\App\`; empty for a directory that is unknown or lies below itself.
  std::string targetPath(const std::string& directory) const;
  /// The same on the source side, but relative to the package: no table may lead the search elsewhere on the host.
  std::optional<std::string> sourcePath(const std::string& directory) const;

  std::string format(std::string_view text) const;

 private:
  struct Directory {
    std::string parent;
    std::string targetName;
    std::string sourceName;
  };
  struct Component {
    std::string directory;
    std::string condition;
    std::string firstFileName = {};
  };
  struct File {
    std::string component;
    std::string name;
  };

  void setStandardProperties(bool is64Bit);
  void loadDirectories(const MsiDatabase& database);
  std::set<std::string> selectFeatures(const MsiDatabase& database) const;
  /// The directory and those above it, up to a root or to the first for which `isEnough` holds.
  std::vector<std::string> ancestry(std::string directory, const auto& isEnough) const;

  std::string storedProperty(const std::string& name) const;
  /// A directory's path counts as a property.
  std::string ResolveProperty(const std::string& name) const;
  std::optional<bool> evaluate(std::string_view condition) const;

  std::map<std::string, std::string> properties_;
  std::map<std::string, Directory> directories_;
  std::map<std::string, Component> components_;
  std::map<std::string, File> files_;
  std::set<std::string> installed_;
};
