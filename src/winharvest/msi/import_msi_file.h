// What a Windows Installer package would install on a given version of Windows.
#pragma once

#include "winharvest/import_package.h"
#include "winharvest/msi/installer_engine.h"

/// As the installer's properties of these names give it.
struct WindowsVersion {
  std::string versionNT;
  bool is64Bit = false;
  std::string windowsBuild;
  std::string servicePackLevel;
};

class ImportMsiFile : public ImportPackage {
 public:
  ImportMsiFile(WindowsVersion version, Progress progress) : version_(std::move(version)), progress_(progress) {}

  void LoadFile(std::string_view path) override;
  /// Each file is known by its key in the File table, which is its name in the cabinets.
  void GenerateSetupPath(FilePaths& paths) override;
  /// From the Registry and ServiceInstall tables.
  void ExtractRegistrySettingsAddReg(RegistryTree& tree) override;
  /// Adds nothing: a package grants rights to accounts by name, and only the installed system can make a descriptor
  /// of those.
  void ExtractRegistryDACLs(std::vector<std::string>& /*records*/) override {}

  bool isLoaded() const { return database_.has_value(); }

  /// Expands the package's cabinets into a directory. False if one is damaged; an absent external one is passed over.
  bool ExtractCabFiles(const std::string& directory) const;

 private:
  void InitializePackage();
  void InitializeInstallDirectory();
  /// Relative to the drive, in lower case and with "/".
  std::optional<std::string> ComputeTargetPath(const std::string& directory) const;
  /// An absolute path. Only the part below the package's directory is in lower case, since case matters on the host.
  std::optional<std::string> ComputeSourcePath(const std::string& directory) const;
  std::string GetPathFromComponent(const std::string& component) const;
  /// A text that would come out empty stays as it is.
  std::string DeformatString(const std::string& text) const;

  void ProcessRegistryTable(RegistryTree& tree) const;
  void ProcessServiceInstallTable(RegistryTree& tree) const;
  void addServiceValues(const MsiRecord& row, RegistryNode& service) const;

  WindowsVersion version_;
  Progress progress_;
  std::string path_;
  std::string directory_;
  std::optional<MsiDatabase> database_;
  std::optional<InstallerEngine> engine_;
};

/// The name that the files made of a package share: "Setupmsi" for "Setup.MSI".
std::string msiBaseName(std::string_view path);
