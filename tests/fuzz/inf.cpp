// INF files, with all that the harvester derives from one.
#include "fuzz/target.h"
#include "winharvest/inf/line_filter.h"
#include "winharvest/inf/optional_components.h"

namespace {

constexpr std::string_view kDriver = R"inf([Version]
Signature = "$Windows NT$"
CatalogFile = card.cat
[DestinationDirs]
DefaultDestDir = 11
Drivers = 12, sub\folder
[SourceDisksNames]
1 = %Name%, card.cab,, \i386
[SourceDisksFiles]
card.sys = 1,, 100,,,,, 4, 0, 0, renamed.sys
[WinntDirectories]
4 = system32\drivers
[Infs.Always]
other.inf
[Optional Components]
Card
[Card]
OptionDesc = %Name%
Parent = Net
Needs = Other
CopyFiles = Drivers, @card.dll
AddReg = Keys
RegisterDlls = Libraries
[Card.Services]
AddService = card, 2, Service
[Service]
ServiceType = 1
StartType = 3
ErrorControl = 0x1
ServiceBinary = %12%\card.sys
Dependencies = +Group, other
AddReg = Keys
[Drivers]
renamed.sys, card.sys,, 0x4 ; a remark
[Drivers.Security]
"D:P(A;;GA;;;SY)"
[Libraries]
11,, card.dll, 3, 60, argument
[Keys]
HKLM, "Software\Card", Text,, "a ""b"" 100%%"
HKLM, Software\Card, Texts, 0x10008, one, \
  two
HKR,, Number, 0x10001, 7
HKCR, .card, Bytes, 1, 0a, ff
[Registry Keys]
"MACHINE\Software", 2, "D:P(A;CI;GR;;;BU)"
[Strings]
Name = "A card"
)inf";

std::string inUtf16(std::string_view ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char letter : ascii) bytes += {letter, '\0'};
  return bytes;
}

}  // namespace

bool consume(const std::string& bytes) {
  filterLines(bytes, [](std::string_view line) { return !line.starts_with('['); });

  ImportInfFile inf({"I386"});
  inf.LoadFile(fileWith(bytes));
  FilePaths paths;
  inf.GenerateSetupPath(paths);
  paths.MergeFilePathsList(inf.RetrieveComponentPaths({}));
  paths.DumpAllXmlPaths();
  inf.ProcessInfsAlwaysSection();

  RegistryTree registry;
  inf.ExtractRegistrySettingsAddReg(registry);
  std::vector<std::string> lines;
  inf.ExtractRegistrySettingsRegDlls(lines);
  inf.ExtractRegistryDACLs(lines);
  ComponentList components = PopulateServices(registry);
  FExtractOptionalComponent(inf, components);
  return paths.CElem() > 0 && !lines.empty() && !components.empty();
}

std::vector<std::string> seeds() { return {std::string(kDriver), inUtf16(kDriver)}; }
