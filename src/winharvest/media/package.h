// A package is three files of one base name in the package directory, and a line in package.list: the archive
// (.cgz), the map of its files (.map) and an INF file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "winharvest/base/architecture.h"
#include "winharvest/base/file_paths.h"
#include "winharvest/base/progress.h"
#include "winharvest/registry/registry_tree.h"

/// Where packages are made from and where they go.
struct Medium {
  std::string root;
  std::string packageDirectory;
  Architecture architecture;
  Progress progress = {};

  std::string architectureDirectory() const { return joinPath(root, architecture.word); }
  std::string output(std::string_view name) const { return joinPath(packageDirectory, name); }
};

/// What the source paths of a package's files mean.
enum class SourcePaths {
  /// Directories of the medium, however they begin. This holds for whatever an INF file says.
  OnMedium,
  /// Absolute directories that the harvester has worked out itself.
  OnHost,
  /// Nothing: the medium is an installed system, which has each file at its target or in its DLL cache.
  LiveSystem,
};

struct Package {
  std::string baseName;
  FilePaths files = {};
  /// Stored in the archive ahead of the files.
  RegistryTree directories = {};
  /// The file whose times the archive gets.
  std::string timeSource = {};
  /// The name of an INF file that is there already; if there is none, one is written with `infText`.
  std::optional<std::string> existingInf = {};
  std::string infText = {};
  SourcePaths sourcePaths = SourcePaths::OnMedium;
  /// A directory with the package's own unpacked files, which come before any others.
  std::string unpackedDirectory = {};
};

/// Adds the target directories of the files to a tree of directories.
void AddUniqueDirectories(const FilePaths& files, RegistryTree& directories);

/// Writes the package's files. Those that it should hold but that are nowhere to be found are only in the map.
void writePackageFiles(const Medium& medium, const Package& package);
void EmitPackageListFileEntry(const Medium& medium, const Package& package);
/// Both of these.
void DumpPackageFiles(const Medium& medium, const Package& package);

inline constexpr std::string_view kPackageList = "package.list";
