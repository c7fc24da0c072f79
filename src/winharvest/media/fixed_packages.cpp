#include "winharvest/media/fixed_packages.h"

#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"
#include "winharvest/inf/import_inf_file.h"
#include "winharvest/media/package_archive.h"
#include "winharvest/media/tree_packages.h"

namespace {

struct FileGroup {
  std::string_view directory;
  /// Between blanks.
  std::string_view names;
  std::string_view targetName = {};
};

struct CustomPackageEntry {
  std::string_view baseName;
  std::vector<FileGroup> groups;
};

const CustomPackageEntry kCommonPackages[] = {
    {"setupreg",
     {{"windows/system32", "setupreg.hiv hivecls.inf hivedef.inf hivesft.inf hivesxs.inf hivesys.inf hiveusd.inf"}}},
    {"setupldr",
     {{"windows", "setupldr.bin txtsetup.sif"},
      {"windows/system32", "c_20127.nls"},
      {"windows/system32/drivers", "setupdd.sys spddlang.sys"},
      {"windows/system32", "setupp.ini"}}},
    {"ntldr", {{"", "ntldr ntdetect.com"}}},
    {"iasmdb", {{"windows/system32/ias", "ias.mdb"}}},
};

const CustomPackageEntry kAmd64Packages[] = {
    {"iasmdb64", {{"windows/syswow64/ias", "wias.mdb", "ias.mdb"}}},
    {"msnetmtg64",
     {{"windows/syswow64", "msconf.dll msg723.acm msh261.drv mnmdd.dll mnmsrvc.exe ils.dll nmevtmsg.dll nmmkcert.dll"},
      {"program files (x86)/netmeeting",
       "callcont.dll cb32.exe conf.exe confmrsl.dll dcap32.dll h323cc.dll nac.dll nmas.dll nmasnt.dll nmchat.dll "
       "nmcom.dll nmft.dll nmoldwb.dll nmwb.dll rrcm.dll wb32.exe blip.wav mstl20.dll mstl23.dll netmeet.htm "
       "testsnd.wav"}}},
};

const CustomPackageEntry kBootPackage = {
    "bootpackaged",
    {{"windows/system32", "halaacpi.dll"},
     {"qmboot", "ntdetect.com ntldr"},
     {"windows/system32/drivers", "setupdd.sys"},
     {"qmboot", "setupldr.bin setupldr.exe startrom.com startrom.n12 spcmdcon.sys"},
     {"windows/system32/drivers", "spddlang.sys"}}};

void dumpCustomPackage(const Medium& medium, const CustomPackageEntry& entry) {
  Package package{std::string(entry.baseName)};
  for (const FileGroup& group : entry.groups) {
    for (const std::string& name : text::words(group.names)) {
      AddPathWrapper({name, std::string(group.directory), std::string(group.targetName), "", medium.architecture.word},
                     package.files);
      if (package.timeSource.empty()) {
        package.timeSource = FCheckPathWithUnderscore(medium.architectureDirectory(), name).value_or("");
      }
    }
  }
  AddUniqueDirectories(package.files, package.directories);
  DumpPackageFiles(medium, package);
}

std::optional<std::string> findUpdateInf(const std::string& directory) {
  const auto generalReleases = disk::list(directory, "GDR.inf");
  return disk::findFile(joinPath(directory, generalReleases.empty() ? "update.inf" : generalReleases.front()));
}

}  // namespace

void ProcessCustomFiles(const Medium& medium) {
  for (const CustomPackageEntry& entry : kCommonPackages) dumpCustomPackage(medium, entry);
  if (!medium.architecture.isAmd64()) return;
  for (const CustomPackageEntry& entry : kAmd64Packages) dumpCustomPackage(medium, entry);
}

void ExtractAdditionalCustomFiles(const Medium& medium) {
  for (const FileGroup& group : kBootPackage.groups) {
    for (const std::string& name : text::words(group.names)) {
      const bool native = name == "spcmdcon.sys" && medium.architecture.isAmd64();
      FExtractCompressedFile(native ? medium.architectureDirectory() : joinPath(medium.root, "I386"), name,
                             medium.packageDirectory);
    }
  }
}

void BuildBootPackage(const Medium& medium) {
  disk::write(medium.output(kPackageList), "");
  dumpCustomPackage(medium, kBootPackage);
}

void BuildDotnetPackage(const Medium& medium) {
  disk::append(medium.output(kPackageList), "");
  const std::string name = medium.architecture.isAmd64() ? "netfx64.exe" : "dotnetfx.exe";
  const auto installer =
      FExtractCompressedFile(joinPath(medium.root, kComponentsDirectory), name, medium.packageDirectory);
  if (!installer) return;
  Package package{.baseName = "dotnetfx", .timeSource = *installer};
  AddPathWrapper({name, std::string(kComponentsDirectory)}, package.files);
  AddUniqueDirectories(package.files, package.directories);
  DumpPackageFiles(medium, package);
}

void CreatePackageForUpdateFile(const Medium& medium) {
  const std::string directory = joinPath(medium.root, "update");
  const auto catalogs = disk::list(directory, ".cat");
  const auto source = findUpdateInf(directory);
  if (catalogs.empty() || !source || climbsOut(catalogs.front())) return;
  const std::string base = text::lower(withoutSuffix(GetFileNameWithStringAppended(catalogs.front(), "upd")));
  Package package{.baseName = base, .timeSource = *source, .existingInf = base + ".inf"};
  disk::write(medium.output(*package.existingInf), readFile(*source));
  ImportInfFile inf(medium.architecture);
  inf.LoadFile(medium.output(*package.existingInf));
  inf.GenerateSetupPath(package.files);
  AddUniqueDirectories(package.files, package.directories);
  DumpPackageFiles(medium, package);
}
