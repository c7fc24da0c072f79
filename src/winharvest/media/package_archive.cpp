#include "winharvest/media/package_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "common/archive_writer.h"
#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"

namespace {

using text::cat;

std::optional<std::string> findIn(std::string_view directory, std::string_view name) {
  return directory.empty() ? std::nullopt : disk::findFile(confinedJoin(directory, name).value_or(""));
}

class PackageArchive {
 public:
  PackageArchive(const Medium& medium, const Package& package, const std::string& path)
      : medium_(medium), package_(package), writer_(disk::placeFor(path)) {}

  void write() {
    for (const RegistryNode* directory : package_.directories.nodes()) AddDirectoryToPackage(directory->GetFullPath());
    for (const FilePathEntry* file : package_.files.entries()) AddFileToPackage(*file);
    writer_.close();
  }

 private:
  void AddDirectoryToPackage(const std::string& path) {
    try {
      writer_.add({withSlashes(path) + '/', S_IFDIR | 0755, ::geteuid(), ::getegid(), std::time(nullptr), number_++});
    } catch (const ArchiveError& error) {
      reportFailure(cat("archive_write_header for directory ", path, " returned ", error.result));
      throw;
    }
  }

  void AddFileToPackage(const FilePathEntry& file) {
    const std::int64_t number = number_++;
    auto source = FFindSetupFile(file, file.sourceFileName());
    if (!source && file.targetFileName() != file.sourceFileName()) source = FFindSetupFile(file, file.targetFileName());
    if (!source) return;
    const auto body = FileDescriptor::open(*source, O_RDONLY);
    struct stat status {};
    if (::fstat(body.get(), &status) != 0) throwSystemError("cannot examine " + *source);
    const std::string name(file.targetFileName());
    const std::string path = withSlashes(file.targetPath ? joinPath(*file.targetPath, name) : name);
    try {
      writer_.add(ArchiveEntry::fromStatus(path, status, number), body);
    } catch (const ArchiveError& error) {
      if (error.step == ArchiveError::Step::Header) {
        reportFailure(cat("archive_write_header for file ", *source, " returned ", error.result,
                          ".\nPath: ", file.targetPath.value_or(""), ".\nName: ", name));
      }
      throw;
    }
  }

  std::optional<std::string> sourceDirectory(const FilePathEntry& file) const {
    const auto& path = package_.sourcePaths == SourcePaths::LiveSystem ? file.targetPath : file.sourcePath;
    if (!path) return std::nullopt;
    return confinedJoin(package_.sourcePaths == SourcePaths::OnHost ? "/" : medium_.root, *path);
  }

  /// The directories in which the file may lie compressed, in the order of the search.
  std::vector<std::string> mediaDirectories(const FilePathEntry& file) const {
    std::vector<std::string> directories;
    if (const auto own = sourceDirectory(file)) directories.push_back(*own);
    const auto add = [&](std::string_view relative) { directories.push_back(joinPath(medium_.root, relative)); };
    add("I386");
    if (medium_.architecture.isI386()) add("I386/LANG");
    if (medium_.architecture.isAmd64()) std::ranges::for_each(std::array{"AMD64", "AMD64/LANG"}, add);
    return directories;
  }

  std::optional<std::string> FFindSetupFile(const FilePathEntry& file, std::string_view name) const {
    if (auto found = findIn(package_.unpackedDirectory, name)) return found;
    for (const std::string& directory : mediaDirectories(file)) {
      if (auto found = FCheckPathWithUnderscore(directory, name, medium_.packageDirectory)) return found;
    }
    if (auto found = findIn(medium_.packageDirectory, name)) return found;
    const std::string dllCache = joinPath(medium_.root, "windows/system32/dllcache");
    const bool cached = package_.sourcePaths == SourcePaths::LiveSystem && findIn(dllCache, file.sourceFileName());
    return cached ? findIn(dllCache, name) : std::nullopt;
  }

  const Medium& medium_;
  const Package& package_;
  ArchiveWriter writer_;
  /// The running number of the entries, which serves as inode number.
  std::int64_t number_ = 0;
};

}  // namespace

void EmitPackageTarFile(const Medium& medium, const Package& package, const std::string& archivePath) {
  try {
    PackageArchive(medium, package, archivePath).write();
  } catch (const ArchiveError& error) {
    if (error.step == ArchiveError::Step::Open) {
      reportFailure(cat("archive_write_open_file ", archivePath, " returned ", error.result));
    }
    throw std::runtime_error(cat("unable to write package ", archivePath, ": ", error.what()));
  }
}

std::optional<std::string> FCheckPathWithUnderscore(std::string_view directory, std::string_view name,
                                                    std::string_view extractionDirectory) {
  if (auto plain = findIn(directory, name)) return plain;
  auto compressed = findIn(directory, BuildUnderscoreBuffer(name));
  if (!compressed || extractionDirectory.empty()) return compressed;
  return FExtractCompressedFile(directory, name, extractionDirectory);
}
