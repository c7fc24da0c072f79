#include "winharvest/media/tree_packages.h"

#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"
#include "winharvest/media/source_paths.h"

namespace {

void DumpDirFiles(const Medium& medium, const std::string& relative, Package& package) {
  const std::string directory = joinPath(medium.root, relative);
  for (const std::string& name : disk::list(directory)) {
    const std::string path = joinPath(directory, name);
    if (disk::isFile(path)) {
      if (package.timeSource.empty()) package.timeSource = path;
      AddPathWrapper({.key = text::lower(name),
                      .targetPath = text::lower(joinPath(kSourcesDirectory, relative)),
                      .sourcePath = relative},
                     package.files);
    } else if (!std::filesystem::is_symlink(disk::find(path).value_or(""))) {
      DumpDirFiles(medium, joinPath(relative, name), package);
    }
  }
}

}  // namespace

FilePaths ProcessCabPackage(const Medium& medium, const std::string& cabinet, std::string_view prefix,
                            std::string baseName) {
  if (!disk::findFile(cabinet)) return {};
  const std::string top = disk::absolute(medium.packageDirectory);
  Package package{.baseName = std::move(baseName), .timeSource = cabinet, .sourcePaths = SourcePaths::OnHost};
  expandCabinet(cabinet, [&](std::string_view member) -> std::optional<std::string> {
    const auto path = confinedJoin(prefix, text::lower(member));
    if (!path) return std::nullopt;
    const std::string directory = path->substr(0, path->rfind('/'));
    EnsureDirectoryPathExists(top, directory);
    AddPathWrapper(
        {.key = std::string(TrailingFileName(*path)), .targetPath = directory, .sourcePath = joinPath(top, directory)},
        package.files);
    return joinPath(top, *path);
  });
  AddUniqueDirectories(package.files, package.directories);
  DumpPackageFiles(medium, package);
  return std::move(package.files);
}

void ProcessCmpnentsR2(const Medium& medium) {
  if (!disk::isDirectory(joinPath(medium.root, kComponentsDirectory))) return;
  Package package{"cmpntsr2"};
  DumpDirFiles(medium, std::string(kComponentsDirectory), package);
  DumpPackageFiles(medium, package);
}
