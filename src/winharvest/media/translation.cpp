#include "winharvest/media/translation.h"

#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"
#include "winharvest/inf/line_filter.h"
#include "winharvest/inf/registry_packaging.h"
#include "winharvest/media/fixed_packages.h"
#include "winharvest/media/source_paths.h"
#include "winharvest/media/tree_packages.h"

namespace {

/// One INF file of the medium has preprocessor lines left in it.
void PatchHashPragmaINFFiles(const std::string& directory) {
  const std::string path = joinPath(directory, "msnetmtg.inf");
  const std::string bytes = disk::read(path).value_or("");
  const std::string patched = filterLines(bytes, [](std::string_view line) { return !line.starts_with("#pragma"); });
  if (patched != bytes) disk::replace(path, patched);
}

/// An INF file that just names the INF files of a fresh system's hives.
std::string ProcessTxtSetupSifAddReg(const InfFile& setupLists) {
  std::string lines;
  for (const InfLine& line : setupLists.lines(kHiveInfsSection, "AddReg")) lines += line.text() + '\n';
  return text::cat("[Version]\nSignature = \"$Windows NT$\"\n\n",
                   lines.empty() ? "" : text::cat('[', kHiveInfsSection, "]\n", lines, '\n'));
}

class Translation {
 public:
  Translation(const Medium& medium, bool liveImport) : medium_(medium), liveImport_(liveImport) {}

  void run() {
    disk::write(medium_.output(kPackageList), "");
    const std::vector<std::string> names = infs_.names();
    if (names.empty()) return;
    EmitPackageListFileEntry(medium_, dirs_);
    loadSetupLists();
    for (const std::string& name : names) {
      if (!startsWithIgnoringCase(name, "src_")) packageInf(name);
    }
    packageRestOfMedium();
    ProcessSysocComponents(medium_.progress, infs_, setupFiles_, components_);
    const ComponentList services = ProcessPackageServiceEntries(medium_.progress, infs_);
    EmitOptionalComponents(medium_.packageDirectory, components_, services);
  }

 private:
  std::string onMedium(std::string_view name) const { return joinPath(medium_.architectureDirectory(), name); }

  void loadSetupLists() {
    if (!disk::find(onMedium("layout.inf")) || !disk::find(onMedium("txtsetup.sif"))) return;
    setupLists_.emplace(medium_.architecture);
    setupLists_->LoadFile(onMedium("layout.inf"));
    setupLists_->AppendFile(onMedium("txtsetup.sif"));
    setupFiles_ = setupLists_->RetrieveComponentPaths({});
  }

  void packageInf(const std::string& name) {
    medium_.progress.step("Processing ", infs_.pathOf(name));
    ImportInfFile* inf = infs_.load(name);
    if (!inf) return;
    const bool isComponent = FExtractOptionalComponent(*inf, components_);
    const bool isService = inf->FDetermineServicesInfFile();
    Package package{
        .baseName = text::cat(isComponent ? "oc_" : "", isService ? "svc_" : "", text::lower(withoutSuffix(name))),
        .timeSource = infs_.pathOf(name),
        .existingInf = text::lower(name),
        .sourcePaths = liveImport_ ? SourcePaths::LiveSystem : SourcePaths::OnMedium};
    inf->GenerateSetupPath(package.files);
    if (const FilePathEntry* itself = setupFiles_.FFindFile(name)) package.files.AddPath(*itself);
    filesOfInfs_.MergeFilePathsList(package.files);
    AddUniqueDirectories(package.files, dirs_.directories);
    if (isComponent || isService) dumpWithSharedDirectories(sourcePathsPackage(medium_, name, package.files));
    DumpPackageFiles(medium_, package);
  }

  void packageRestOfMedium() {
    const Progress& progress = medium_.progress;
    progress.step("Processing ", kAssemblyCabinet);
    AddUniqueDirectories(ProcessCabPackage(medium_, onMedium(kAssemblyCabinet), "windows/winsxs", "winsxs"),
                         dirs_.directories);
    progress.step("Processing ", kComponentsDirectory);
    ProcessCmpnentsR2(medium_);
    progress.step("Processing txtsetup.sif");
    progress.say('\n');
    if (setupLists_) ProcessTxtSetupSif();
    writePackageFiles(medium_, dirs_);
    ProcessCustomFiles(medium_);
    ProcessCabPackage(medium_, joinPath(medium_.root, "support/tools/deploy.cab"), "sysprep", "deploy");
    ProcessCabPackage(medium_, joinPath(medium_.root, "support/tools/support.cab"), "windows/system32", "support");
  }

  /// The files of the setup lists that no INF package holds.
  void ProcessTxtSetupSif() {
    dumpWithSharedDirectories({.baseName = "txtsetup",
                               .files = setupLists_->RetrieveComponentPaths(filesOfInfs_),
                               .timeSource = onMedium("txtsetup.sif"),
                               .infText = ProcessTxtSetupSifAddReg(setupLists_->file())});
    // Packaging may have expanded the file afresh.
    PatchHashPragmaINFFiles(medium_.packageDirectory);
  }

  void dumpWithSharedDirectories(const Package& package) {
    AddUniqueDirectories(package.files, dirs_.directories);
    DumpPackageFiles(medium_, package);
  }

  const Medium& medium_;
  const bool liveImport_;
  InfDirectory infs_{medium_.packageDirectory, medium_.architecture};
  /// The directories that the other packages need. It is the first in the list, and can be written only after them.
  Package dirs_{"dirs"};
  /// layout.inf and txtsetup.sif as one, and every file that they place.
  std::optional<ImportInfFile> setupLists_;
  FilePaths setupFiles_;
  FilePaths filesOfInfs_;
  ComponentList components_;
};

}  // namespace

void TransferInfFiles(const std::string& source, const std::string& packageDirectory) {
  for (const std::string_view ending : {".in_", ".inf"}) {
    for (const std::string& name : disk::list(source, ending)) {
      FExtractCompressedFile(source, withoutSuffix(name) + ".inf", packageDirectory);
    }
  }
  PatchHashPragmaINFFiles(packageDirectory);
}

void RetrieveInfSetupPaths(const Medium& medium, bool liveImport) { Translation(medium, liveImport).run(); }
