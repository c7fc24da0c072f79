// What an INF file would do if it were installed on one architecture.
//
// Nobody tells the harvester which section to install, so it follows the directives of every section that is meant
// for the architecture. Lines that make no sense are skipped in silence.
//
// The members are spread over import_inf_file.cpp, inf_files.cpp, inf_registry.cpp and inf_registration.cpp.
#pragma once

#include <functional>

#include "winharvest/base/architecture.h"
#include "winharvest/import_package.h"
#include "winharvest/inf/inf_file.h"

/// One file that a CopyFiles directive copies.
struct MapFileNameToDestDirId {
  std::string sourceFileName;
  std::string targetFileName;
  std::string targetPath;
  std::int32_t dirId;
};
using CopiedFiles = std::vector<MapFileNameToDestDirId>;

class ImportInfFile : public ImportPackage {
 public:
  explicit ImportInfFile(Architecture architecture) : architecture_(std::move(architecture)) {}

  void LoadFile(std::string_view path) override;
  void AppendFile(std::string_view path) override;
  /// The files that it copies, its catalogs and its source cabinets.
  void GenerateSetupPath(FilePaths& paths) override;
  void ExtractRegistrySettingsAddReg(RegistryTree& tree) override;
  void ExtractRegistrySettingsRegDlls(std::vector<std::string>& commands) override;
  void ExtractRegistryDACLs(std::vector<std::string>& records) override;

  bool isLoaded() const { return loaded_; }
  /// The file's name; empty if it was loaded by a path without "/".
  const std::string& name() const { return name_; }
  const InfFile& file() const { return file_; }

  /// Follows the CopyFiles directives, adds their files to `paths` and lists those with a directory id.
  CopiedFiles ProcessCopyFiles(FilePaths& paths);
  /// For a medium's layout files: the files that they place, but for those in `excluded`.
  FilePaths RetrieveComponentPaths(const FilePaths& excluded) const;
  /// Applies one section of AddReg lines. HKR lines count only if `hkrRoot` is given, the others unless `onlyHkr`.
  void ProcessNamedAddRegSection(std::string_view section, RegistryTree& tree, std::string_view hkrRoot = {},
                                 bool onlyHkr = false) const;
  bool FDetermineServicesInfFile() const;
  /// The names in [Infs.Always], each once.
  std::vector<std::string> ProcessInfsAlwaysSection() const;

 private:
  using DirectiveHandler = std::function<void(const std::string& section, const InfLine& line)>;
  enum class DirIds { Standard, CustomWithSlashes, CustomWithBackslashes };

  /// One pass over the lines with this key, in all sections of interest. The ids hold for all that `handle` reads.
  void ProcessDirective(std::string_view key, DirIds ids, const DirectiveHandler& handle);
  bool FPlatformNotOfInterest(std::string_view section) const;
  bool FSkipSection(const std::string& section) const;
  std::string DetermineSecurityAttributeForNamedSection(std::string_view section) const;

  std::optional<std::string> FFetchFileSourcePath(std::string_view fileName) const;
  std::optional<std::int32_t> FDetermineDestinationDirId(std::string_view section) const;
  std::optional<std::string> FDetermineDestinationDirPath(std::string_view section) const;
  /// Where the files of a section go, in lower case and relative to the system drive.
  std::string FFetchFileTargetPath(std::string_view section) const;

  void ProcessNamedCopyFilesSection(std::string_view section, FilePaths& paths, CopiedFiles& copied) const;
  void ProcessCatalogs(FilePaths& paths) const;
  /// False if the section added no cabinet.
  bool ProcessSourceDisksNames(std::string_view section, FilePaths& paths) const;

  void ProcessAddServiceInfDirective(std::string_view section, const InfLine& line, RegistryTree& tree) const;
  void ProcessNamedServiceInstallSection(std::string_view section, RegistryNode& service, RegistryTree& tree) const;

  Architecture architecture_;
  InfFile file_;
  std::string name_;
  bool loaded_ = false;
};

/// The sections that a directive names and that are not in `processed`, to which they are added.
std::vector<std::string> newSections(const InfLine& directive, NameSet& processed);
