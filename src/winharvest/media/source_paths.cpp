#include "winharvest/media/source_paths.h"

#include "winharvest/inf/inf_directory.h"

namespace {

/// The directories in which setup will look for the file.
std::vector<std::string> GenerateSourcePath(const FilePathEntry& file, const Architecture& architecture) {
  if (!file.targetPath) return {};
  if (file.sourcePath) return {joinPath(kSourcesDirectory, withSlashes(*file.sourcePath))};
  std::vector<std::string> directories{joinPath(kSourcesDirectory, "i386")};
  if (architecture.isAmd64()) directories.push_back(joinPath(kSourcesDirectory, "amd64"));
  return directories;
}

FilePaths GenerateSourcePaths(const Architecture& architecture, const FilePaths& files) {
  FilePaths sources;
  for (const FilePathEntry* file : files.entries()) {
    for (const std::string& directory : GenerateSourcePath(*file, architecture)) {
      AddPathWrapper({std::string(file->sourceFileName()), directory, "", file->securityDescriptor, file->sourcePath},
                     sources);
    }
  }
  return sources;
}

}  // namespace

Package sourcePathsPackage(const Medium& medium, const std::string& infName, const FilePaths& files) {
  Package package{.baseName = "src_" + withoutSuffix(infName),
                  .files = GenerateSourcePaths(medium.architecture, files),
                  .timeSource = medium.output(infName)};
  AddPathWrapper({infName, "sysprep/i386/WindowsPackageINFs"}, package.files);
  AddUniqueDirectories(package.files, package.directories);
  return package;
}

void ProcessOcInfEntries(const std::string& directory, const Architecture& architecture) {
  InfDirectory infs(directory, architecture);
  for (const std::string& name : infs.names()) {
    FilePaths files;
    if (ImportInfFile* inf = infs.load(name)) inf->GenerateSetupPath(files);
    for (const FilePathEntry* file : files.entries()) {
      for (const std::string& source : GenerateSourcePath(*file, architecture)) {
        print(joinPath("", joinPath(*file->targetPath, file->targetFileName())), '|',
              joinPath(source, file->sourceFileName()), '\n');
      }
    }
  }
}
