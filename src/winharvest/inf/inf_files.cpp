// The files that an INF file places: CopyFiles, catalogs, source cabinets and the layout of a medium.
#include "winharvest/inf/directory_ids.h"
#include "winharvest/inf/import_inf_file.h"

namespace {

constexpr std::string_view kDefaultDestDir = "DefaultDestDir";
constexpr std::int32_t kNoDirId = -1;
constexpr std::size_t kDiskPathField = 4;

/// The variants of a SourceDisks section, the most specific first.
std::vector<std::string> variants(const std::string& section, const Architecture& architecture) {
  std::vector<std::string> names{section + ".x86", section};
  if (architecture.isAmd64()) names.insert(names.begin(), section + ".amd64");
  return names;
}

/// The directories that a layout file numbers.
using DirectoryPaths = std::map<std::int32_t, std::string>;

DirectoryPaths RetrieveDirectories(const InfFile& layout) {
  DirectoryPaths directories;
  for (const InfLine& line : layout.lines("WinntDirectories")) {
    const auto code = line.integer(0);
    const std::string directory = withSlashes(*line.lowerField(1));
    if (!code || directory.empty()) continue;
    directories.try_emplace(*code, directory == "/" ? "windows" : joinPath("windows", directory));
  }
  return directories;
}

}  // namespace

std::optional<std::string> ImportInfFile::FFetchFileSourcePath(std::string_view fileName) const {
  const auto findLine = [&](const std::string& section, std::string_view key) -> std::optional<InfLine> {
    for (const std::string& variant : variants(section, architecture_)) {
      if (const auto line = file_.find(variant, key)) return line;
    }
    return std::nullopt;
  };
  const auto file = findLine("SourceDisksFiles", fileName);
  const auto disk = file ? findLine("SourceDisksNames", *file->field(1)) : std::nullopt;
  return disk ? disk->field(kDiskPathField) : std::nullopt;
}

std::optional<std::int32_t> ImportInfFile::FDetermineDestinationDirId(std::string_view section) const {
  const auto line = file_.find("DestinationDirs", section);
  return line ? line->integer(1) : std::nullopt;
}

std::optional<std::string> ImportInfFile::FDetermineDestinationDirPath(std::string_view section) const {
  const auto base = LookupStandardDirId(FDetermineDestinationDirId(section).value_or(kNoDirId));
  if (!base) return std::nullopt;
  const std::string below = withSlashes(file_.find("DestinationDirs", section)->lowerField(2).value_or(""));
  return BuildPathString(*base, text::trim(below, "/"));
}

std::string ImportInfFile::FFetchFileTargetPath(std::string_view section) const {
  if (const auto standard = FDetermineDestinationDirPath(section)) return *standard;
  for (const std::string_view key : {section, kDefaultDestDir}) {
    const std::string path = text::lower(withSlashes(file_.destination(key).value_or("")));
    if (path == "c:") return "/";
    if (!path.empty()) return std::string(StripDriveCPrefix(path));
  }
  return "windows/system32";
}

CopiedFiles ImportInfFile::ProcessCopyFiles(FilePaths& paths) {
  const auto defaultPath = FDetermineDestinationDirPath(kDefaultDestDir);
  const std::int32_t defaultId = FDetermineDestinationDirId(kDefaultDestDir).value_or(kNoDirId);
  CopiedFiles copied;
  NameSet processed;
  ProcessDirective("CopyFiles", DirIds::CustomWithSlashes, [&](const std::string&, const InfLine& directive) {
    for (const std::string& field : directive.list()) {
      if (field.starts_with('@')) {
        const std::string name = text::lower(field.substr(1));
        copied.push_back({name, name, defaultPath.value_or(""), defaultId});
        AddPathWrapper({name, defaultPath}, paths);
      } else if (processed.insert(field).second) {
        ProcessNamedCopyFilesSection(field, paths, copied);
      }
    }
  });
  return copied;
}

void ImportInfFile::ProcessNamedCopyFilesSection(std::string_view section, FilePaths& paths,
                                                 CopiedFiles& copied) const {
  const std::string descriptor = DetermineSecurityAttributeForNamedSection(section);
  const std::string directory = FFetchFileTargetPath(section);
  const std::int32_t dirId =
      FDetermineDestinationDirId(section).value_or(FDetermineDestinationDirId(kDefaultDestDir).value_or(kNoDirId));
  // Every variant of the HAL is copied to hal.dll, and a package has to keep them apart.
  const bool keepsSourceNames = text::equalsIgnoringCase(name_, "hal.inf");
  for (const InfLine& line : file_.lines(section)) {
    std::string target = line.fileName();
    if (target.empty()) continue;
    std::string source = line.lowerField(2).value_or("");
    if (source.empty()) source = target;
    if (keepsSourceNames) target = source;
    if (dirId != kNoDirId) copied.push_back({source, target, directory, dirId});
    AddPathWrapper({source, directory, target, descriptor, FFetchFileSourcePath(source)}, paths);
  }
}

void ImportInfFile::ProcessCatalogs(FilePaths& paths) const {
  const std::string directory = "windows/system32/drivers";
  for (const InfLine& line : file_.lines("ProductCatalogsToInstall")) {
    FilePathEntry catalog{*line.lowerField(1), directory};
    if (catalog.key.empty() || paths.FContains(joinPath(directory, catalog.key))) continue;
    if (const std::string other = line.lowerField(2).value_or(""); other.size() > 1) {
      catalog.key = other;
      catalog.sourcePath = "";
    }
    AddPathWrapper(catalog, paths);
  }
}

bool ImportInfFile::ProcessSourceDisksNames(std::string_view section, FilePaths& paths) const {
  bool added = false;
  for (const InfLine& line : file_.lines(section)) {
    const std::string cabinet = line.lowerField(2).value_or("");
    if (!cabinet.ends_with(".cab") || cabinet == ".cab" || paths.FFindFile(cabinet)) continue;
    AddPathWrapper({.key = cabinet,
                    .targetPath = "windows/system32",
                    .sourcePath = line.lowerField(kDiskPathField).value_or("i386")},
                   paths);
    added = true;
  }
  return added;
}

void ImportInfFile::GenerateSetupPath(FilePaths& paths) {
  ProcessCopyFiles(paths);
  ProcessCatalogs(paths);
  if (architecture_.isI386() && ProcessSourceDisksNames("SourceDisksNames.x86", paths)) return;
  if (architecture_.isAmd64() && ProcessSourceDisksNames("SourceDisksNames.amd64", paths)) return;
  ProcessSourceDisksNames("SourceDisksNames", paths);
}

FilePaths ImportInfFile::RetrieveComponentPaths(const FilePaths& excluded) const {
  constexpr std::size_t kDirectoryField = 8;
  constexpr std::size_t kTargetNameField = 11;
  const DirectoryPaths directories = RetrieveDirectories(file_);
  FilePaths paths;
  for (const std::string& section : variants("SourceDisksFiles", architecture_)) {
    for (const InfLine& line : file_.lines(section)) {
      const std::string name = line.fileName();
      const std::int32_t code = line.integer(kDirectoryField).value_or(0);
      if (name.empty() || code <= 0 || !directories.contains(code)) continue;
      const std::string& directory = directories.at(code);
      if (excluded.FContains(joinPath(directory, name))) continue;
      AddPathWrapper({name, directory, line.lowerField(kTargetNameField).value_or(""), "", FFetchFileSourcePath(name)},
                     paths);
    }
  }
  return paths;
}
