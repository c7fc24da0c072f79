#include "winharvest/msi/msi_packages.h"

#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"
#include "winharvest/media/package.h"
#include "winharvest/msi/embedded_cabinet.h"
#include "winharvest/msi/import_msi_file.h"
#include "winharvest/registry/tree_writers.h"

namespace {

bool packageMsi(const Medium& medium, const std::string& path) {
  ImportMsiFile msi({"502", medium.architecture.isAmd64(), "3790", "2"}, medium.progress);
  msi.LoadFile(path);
  const TempDirHolder unpacked;
  if (!msi.isLoaded() || !msi.ExtractCabFiles(unpacked.GetTempDir())) return false;

  Package package{.baseName = text::lower(msiBaseName(path)),
                  .timeSource = path,
                  .sourcePaths = SourcePaths::OnHost,
                  .unpackedDirectory = unpacked.GetTempDir()};
  RegistryTree registry;
  msi.GenerateSetupPath(package.files);
  msi.ExtractRegistrySettingsAddReg(registry);
  if (package.files.CElem() == 0 && registry.FEmpty()) {
    medium.progress.warn("Winharvest: empty Msi File:", path, ".\n");
    return true;
  }
  AddUniqueDirectories(package.files, package.directories);
  package.infText = DumpRegTreeInfFile(registry);
  DumpPackageFiles(medium, package);
  return true;
}

bool CreatePackageForMsiFile(const Medium& medium, const std::string& path) {
  const auto file = disk::findFile(path);
  if (!file || std::filesystem::is_empty(*file)) {
    medium.progress.warn("Winharvest: missing or empty Msi File:", path, ".\n");
    return true;
  }
  if (medium.packageDirectory.empty()) return true;
  medium.progress.step("Importing:", path);
  const bool readable = packageMsi(medium, path);
  if (!readable) reportFailure("damaged Msi File:" + path);
  return readable;
}

bool packageAllIn(const Medium& medium, const std::string& directory) {
  bool readable = true;
  for (const std::string& name : disk::list(directory, ".msi")) {
    if (!climbsOut(name)) readable &= CreatePackageForMsiFile(medium, joinPath(directory, name));
  }
  return readable;
}

bool packageSelfExtracting(const Medium& medium) {
  bool readable = true;
  for (const std::string_view ending : {".exe", ".dll"}) {
    for (const std::string& name : disk::list(medium.root, ending)) {
      const TempDirHolder contents;
      const std::string directory = contents.GetTempDir();
      ExtractEmbeddedCabFile(joinPath(medium.root, name), directory);
      readable &= packageAllIn({directory, medium.packageDirectory, medium.architecture}, directory);
    }
  }
  return readable;
}

bool packageCompressed(const Medium& medium) {
  const TempDirHolder expanded;
  for (const std::string& name : disk::list(medium.root, ".ms_")) {
    FExtractCompressedFile(medium.root, withoutSuffix(name) + ".msi", expanded.GetTempDir());
  }
  return packageAllIn(medium, expanded.GetTempDir());
}

}  // namespace

bool CreatePackageForMsiFileOrDir(Progress progress, const std::string& path, const std::string& packageDirectory,
                                  const Architecture& architecture) {
  if (disk::isFile(path)) {
    const std::string directory = (std::filesystem::path(".") / path).parent_path();
    return CreatePackageForMsiFile({directory, packageDirectory, architecture, progress}, path);
  }
  progress.status("Scanning directory:", path);
  const Medium medium{path, packageDirectory, architecture, progress};
  bool readable = packageSelfExtracting(medium);
  readable &= packageAllIn(medium, path);
  readable &= packageCompressed(medium);
  return readable;
}
