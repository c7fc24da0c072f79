#include "winharvest/msi/import_msi_file.h"

#include <algorithm>

#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"

std::string msiBaseName(std::string_view path) {
  return withoutSuffix(GetFileNameWithStringAppended(TrailingFileName(path), "msi"));
}

void ImportMsiFile::LoadFile(std::string_view path) {
  if (isLoaded()) return;
  if (const auto file = disk::findFile(path)) database_ = MsiDatabase::open(*file);
  if (!isLoaded()) return progress_.warn("Failed to open database:", path, ".\n");
  path_ = path;
  directory_ = disk::absolute((std::filesystem::path(".") / path).parent_path().string());
  InitializePackage();
}

void ImportMsiFile::InitializePackage() {
  engine_.emplace(*database_, version_.is64Bit);
  engine_->SetProperty("VersionNT", version_.versionNT);
  engine_->SetProperty("VersionNT64", version_.is64Bit ? version_.versionNT : "");
  engine_->SetProperty("WindowsBuild", version_.windowsBuild);
  engine_->SetProperty("ServicePackLevel", version_.servicePackLevel);
  engine_->SetProperty("SourceDir", directory_);
  InitializeInstallDirectory();
  engine_->CostFinalize(*database_);
}

void ImportMsiFile::InitializeInstallDirectory() {
  constexpr int kInvalidDirectory = 267;
  // Actions of this type set a directory from a formatted text.
  for (const MsiRecord& action :
       database_->query("SELECT Action, Source, Target FROM CustomAction WHERE Type = 35", progress_)) {
    if (engine_->setDirectory(action.GetStringField(2), action.GetStringField(3))) continue;
    progress_.warn("Error ", kInvalidDirectory, " calling action ", action.GetStringField(1), ".\n");
  }
}

std::optional<std::string> ImportMsiFile::ComputeTargetPath(const std::string& directory) const {
  std::string path = text::lower(withSlashes(engine_->targetPath(directory)));
  if (path.empty()) {
    progress_.warn("MsiGetTargetPath failed for:", directory, ".\n");
    return std::nullopt;
  }
  if (path.find(":/") == 1) path.erase(0, 3);
  if (path.starts_with("win/")) path.replace(0, 3, "windows");
  if (path.ends_with('/')) path.pop_back();
  return path;
}

std::optional<std::string> ImportMsiFile::ComputeSourcePath(const std::string& directory) const {
  if (const auto below = engine_->sourcePath(directory)) return joinPath(directory_, text::lower(withSlashes(*below)));
  progress_.warn("MsiGetSourcePath failed for:", directory, ".\n");
  return std::nullopt;
}

std::string ImportMsiFile::GetPathFromComponent(const std::string& component) const {
  const std::string name = engine_->GetFileNameFromComponent(component);
  const auto directory = ComputeTargetPath(engine_->GetDirectoryFromComponent(component));
  return directory && !name.empty() ? withBackslashes(joinPath("c:", joinPath(*directory, name))) : "";
}

std::string ImportMsiFile::DeformatString(const std::string& text) const {
  const std::string formatted = engine_->format(text);
  if (formatted.empty() && !text.empty()) progress_.warn("MsiFormatString FAILED for:", text, ".\n");
  return formatted.empty() ? text : formatted;
}

void ImportMsiFile::GenerateSetupPath(FilePaths& paths) {
  if (!isLoaded()) return;
  for (const MsiRecord& row : database_->query("SELECT File, FileName, Component_ FROM File", progress_)) {
    const std::string component = row.GetStringField(3);
    if (!engine_->FShouldInstallComponent(component)) continue;
    const std::string directory = engine_->GetDirectoryFromComponent(component);
    FilePathEntry file{.key = row.GetStringField(1),
                       .targetName = text::lower(ExtractLongFileName(row.GetStringField(2))),
                       .sourcePath = ComputeSourcePath(directory)};
    file.targetPath = ComputeTargetPath(directory);
    if (file.targetPath) AddPathWrapper(file, paths);
  }
}

bool ImportMsiFile::ExtractCabFiles(const std::string& directory) const {
  if (!isLoaded() || !database_->FCheckTableColumnExists("Media", "DiskId")) return true;
  // A file may run on into the next cabinet, so all are fetched before the first is expanded.
  const TempDirHolder streams;
  std::vector<std::string> cabinets;
  for (const MsiRecord& row : database_->query("SELECT Cabinet FROM Media", progress_)) {
    const std::string name = row.GetStringField(1);
    const bool embedded = name.starts_with('#');
    const auto file = embedded ? confinedJoin(streams.GetTempDir(), name.substr(1)) : confinedJoin(directory_, name);
    if (!file) continue;
    if (embedded) {
      if (!database_->FetchCabinetStream(name.substr(1), *file)) return false;
      PreserveFileTimeStamp(path_, *file);
    }
    if (disk::findFile(*file)) cabinets.push_back(*file);
  }
  return std::ranges::all_of(cabinets, [&](const std::string& file) { return DecompressCabFile(file, directory); });
}
