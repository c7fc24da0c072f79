#include "winharvest/media/package.h"

#include "winharvest/base/disk.h"
#include "winharvest/media/package_archive.h"

void AddUniqueDirectories(const FilePaths& files, RegistryTree& directories) {
  for (const FilePathEntry* file : files.entries()) directories.EnsurePath(file->targetPath.value_or(""));
}

void writePackageFiles(const Medium& medium, const Package& package) {
  const std::string base = medium.output(package.baseName);
  disk::write(base + ".map", package.files.DumpAllXmlPaths());
  if (!package.existingInf) disk::write(base + ".inf", package.infText);
  EmitPackageTarFile(medium, package, base + ".cgz");
  PreserveFileTimeStamp(package.timeSource, base + ".cgz");
}

void EmitPackageListFileEntry(const Medium& medium, const Package& package) {
  const std::string& base = package.baseName;
  disk::append(medium.output(kPackageList),
               text::cat(base, ".map;", base, ".cgz;", package.existingInf.value_or(base + ".inf"), '\n'));
}

void DumpPackageFiles(const Medium& medium, const Package& package) {
  writePackageFiles(medium, package);
  EmitPackageListFileEntry(medium, package);
}
