#include "winharvest/msi/msi_packages.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "common/process.h"
#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"
#include "winharvest/media/package.h"
#include "winharvest/msi/embedded_cabinet.h"
#include "winharvest/msi/import_msi_file.h"
#include "winharvest/registry/tree_writers.h"

namespace {

void reportDamaged(const std::string& path) { reportFailure("damaged Msi File:" + path); }

/// A file that is not there counts as empty.
bool FFileEmpty(const std::string& path) {
  const auto file = disk::findFile(path);
  return !file || std::filesystem::is_empty(*file);
}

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

/// libmsi trusts the tables that it reads and crashes on some damaged ones, so each package gets a process of its own.
bool packageMsiInChild(const Medium& medium, const std::string& path) {
  enum Status { kDone, kDamaged, kNotWritten };
  const TempDirHolder scratch;
  const pid_t child = ::fork();
  if (child < 0) throwSystemError("cannot start a process");
  if (child == 0) {
    // The parent reports a crash. A sanitizer's handler would blame us for it.
    std::signal(SIGSEGV, SIG_DFL);
    try {
      // What a crash leaves behind is then removed with the parent's directory.
      ::setenv("TMPDIR", scratch.GetTempDir().c_str(), 1);
      ::_exit(packageMsi(medium, path) ? kDone : kDamaged);
    } catch (const std::exception& error) {
      reportFailure(error.what());
      ::_exit(kNotWritten);
    }
  }
  const int status = waitFor(child);
  if (status != kDone && status != kNotWritten) reportDamaged(path);
  return status == kDone;
}

bool CreatePackageForMsiFile(const Medium& medium, const std::string& path) {
  if (FFileEmpty(path)) {
    medium.progress.warn("Winharvest: missing or empty Msi File:", path, ".\n");
    return true;
  }
  if (medium.packageDirectory.empty()) return true;
  medium.progress.step("Importing:", path);
  return packageMsiInChild(medium, path);
}

bool packageAllIn(const Medium& medium, const std::string& directory) {
  bool succeeded = true;
  for (const std::string& name : disk::list(directory, ".msi")) {
    if (!climbsOut(name)) succeeded &= CreatePackageForMsiFile(medium, joinPath(directory, name));
  }
  return succeeded;
}

bool packageSelfExtracting(const Medium& medium) {
  bool succeeded = true;
  for (const std::string_view ending : {".exe", ".dll"}) {
    for (const std::string& name : disk::list(medium.root, ending)) {
      const TempDirHolder contents;
      const std::string directory = contents.GetTempDir();
      if (const std::string program = joinPath(medium.root, name); !ExtractEmbeddedCabFile(program, directory)) {
        reportFailure("damaged cabinet in " + program);
        succeeded = false;
      }
      succeeded &= packageAllIn({directory, medium.packageDirectory, medium.architecture}, directory);
    }
  }
  return succeeded;
}

bool packageCompressed(const Medium& medium) {
  const TempDirHolder expanded;
  bool succeeded = true;
  for (const std::string& name : disk::list(medium.root, ".ms_")) {
    const std::string path = joinPath(medium.root, name);
    if (FFileEmpty(path) || FExtractCompressedFile(medium.root, withoutSuffix(name) + ".msi", expanded.GetTempDir()))
      continue;
    reportDamaged(path);
    succeeded = false;
  }
  return packageAllIn(medium, expanded.GetTempDir()) && succeeded;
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
  bool succeeded = packageSelfExtracting(medium);
  succeeded &= packageAllIn(medium, path);
  succeeded &= packageCompressed(medium);
  return succeeded;
}
