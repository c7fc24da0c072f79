#include <random>

#include "winharvest/inf/optional_components.h"
#include "winharvest/registry/tree_writers.h"
#include "winharvest/workspace.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

namespace {

constexpr std::string_view kSample = R"inf([Version]
Signature = "$Windows NT$"
[DestinationDirs]
DefaultDestDir = 11
Drivers = 12,"\Sub\"
Web = 32770
Root = 24
[Install]
CopyFiles = Drivers, Web, Root, Plain, @Extra.dll, , Never
AddReg = Reg
RegisterDlls = Dlls
RegisterOCXs = Ocxs
DllReg = Plain
[Install.NTx86]
CopyFiles = Only32
[Install.NTamd64]
CopyFiles = Only64
[Drivers]
new.sys,old.sys
[Drivers.Security]
"D:P(A;;GA;;;SY)"
[Web]
Index.htm
[Root]
boot.ini
[Plain]
a.dll,A.DLL
[Never]
never.dll
[Only32]
32.dll
[Only64]
64.dll
[SourceDisksNames]
1 = disk,Driver.cab,,\Sub
[SourceDisksFiles]
old.sys = 1
[ProductCatalogsToInstall]
nt5.cat
[Reg]
HKLM,Software\V,Text,,%32770%\x
HKLM,Software\V,Text,,second
HKLM,Software\V,Number,0x10001,0xFFFFFFFF
HKLM,Software\V,Bytes,1,01,fe
HKLM,Software\V,List,0x10000,a,b
HKLM,Software\V,List,0x10008,c
HKLM,Software\V,Qword,0xB0001,7
HKLM,Software\V,KeyOnly,0x10,x
HKLM,,Rootless,,x
HKR,Software\V,Relative,,x
[Dlls]
11,,x.dll,3,,U
32768,,tool.exe
11,,rundll32.exe,,,"modemui.dll,Install"
11,,none.dll,0
999,,unknown.dll
[Ocxs]
%10%update\x.ocx
%11%\mshta.exe
[Install.Services]
AddService = One,2,Shared
AddService = Two,2,Shared
[Shared]
ServiceType = 1
ServiceType = 2
Dependencies = RpcSs,Tcpip
AddReg = Reg
[Optional Components]
Loop
[Loop]
Parent = Loop
)inf";

class Inf : public Workspace {
 protected:
  ImportInfFile load(std::string_view bytes, std::string architecture = "AMD64") {
    put("IIS.INF", bytes);
    ImportInfFile inf({std::move(architecture)});
    inf.LoadFile(path("iis.inf"));
    return inf;
  }
};

std::string pathsOf(ImportInfFile inf) {
  FilePaths paths;
  inf.GenerateSetupPath(paths);
  return paths.DumpAllPaths();
}

}  // namespace

TEST(InfSyntax, LinesFallIntoFieldsInBothEncodings) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"key = a b , c ; note", {"key", "a b", "c"}},
      {"alone", {"alone", "alone"}},
      {"a,b=c,", {"(none)", "a", "b=c", ""}},
      {R"(k = " x;,""y"" "z)", {"k", R"( x;,"y" z)"}},
      {"k = a, \\ ; note\r\n  b", {"k", "a", "b"}},
      {"k = dir\\\r\n[Next]", {"k", "dir\\"}},
      {R"(k = "open)", {"k", "open"}},
      {"%NAME% = 5%%,%11%\\x,%24%\\y,%unknown%,7%",
       {"Caf\xE9", "5%", R"(c:\windows\system32\x)", R"(c:\y)", "%unknown%", "7%"}},
  };
  for (const auto& [source, expected] : cases) {
    const std::string bytes = "#pragma x\r\n[s]\r\n[Strings]\r\nname = \"Caf\xE9\"\r\n[S]\r\n" + source + "\r\n";
    for (const std::string& encoded : {bytes, text::cat(kByteOrderMark, widen(bytes))}) {
      InfFile file;
      ASSERT_TRUE(file.append(encoded));
      ASSERT_EQ(file.lines("s").size(), 1U) << source;
      const InfLine line = file.lines("s").front();
      std::vector<std::string> fields;
      for (std::size_t i = 0; i <= line.fieldCount(); ++i) fields.push_back(line.field(i).value_or("(none)"));
      EXPECT_EQ(fields, expected) << source;
    }
  }
}

TEST_F(Inf, FilesFollowTheSectionsOfTheArchitecture) {
  EXPECT_THAT(text::words(pathsOf(load(kSample)), "\n"),
              UnorderedElementsAre(
                  "old.sys:/windows/system32/drivers/sub:new.sys:D:P(A;;GA;;;SY)",
                  "index.htm:/inetpub/wwwroot:index.htm:", "boot.ini://:boot.ini:", "a.dll:/windows/system32:a.dll:",
                  "extra.dll:/windows/system32:extra.dll:", "64.dll:/windows/system32:64.dll:",
                  "nt5.cat:/windows/system32/drivers:nt5.cat:", "driver.cab:/windows/system32:driver.cab:"));
  EXPECT_THAT(text::words(pathsOf(load(kSample, "i386")), ":\n"),
              testing::AllOf(testing::Contains("32.dll"), Not(testing::Contains(testing::AnyOf("a.dll", "64.dll")))));
}

TEST_F(Inf, RegistryKeepsFirstValuesAndGivesEachServiceItsOwn) {
  RegistryTree tree;
  load(kSample).ExtractRegistrySettingsAddReg(tree);
  std::vector<std::string> values;
  for (const auto& [name, value] : tree.QueryPath("HKEY_LOCAL_MACHINE/Software/V")->values()) {
    values.push_back(
        text::cat(name, ' ', kDataKinds[value.kind].name, ' ', text::join(value.texts(), "|"), value.dword));
  }
  EXPECT_THAT(values, ElementsAre("Bytes REG_BINARY \x01\xFE"
                                  "0",
                                  "List REG_MULTI_SZ a|b|c0", "Number REG_DWORD 4294967295", "Qword REG_SZ 70",
                                  "Text REG_SZ c:\\inetpub\\wwwroot\\x0"));
  const ComponentList services = PopulateServices(tree);
  for (const char* name : {"One", "Two"}) {
    EXPECT_EQ(services.at(name).serviceType, 1);
    EXPECT_EQ(services.at(name).serviceSectionName, "Install");
    EXPECT_THAT(services.at(name).needs, ElementsAre("rpcss", "tcpip"));
    EXPECT_TRUE(tree.QueryPath(text::cat(kServicesKey, '/', name, "/Software/V")));
  }
}

TEST_F(Inf, RegistrationsBecomeGuardedCommands) {
  std::vector<std::string> commands;
  load(kSample).ExtractRegistrySettingsRegDlls(commands);
  for (std::string& command : commands) command = text::replaceAll(command, "%SystemRoot%\\system32", "S");
  EXPECT_THAT(
      commands,
      ElementsAre(R"(if exist "S\x.dll" regsvr32.exe /s "S\x.dll")",
                  R"(if exist "S\x.dll" regsvr32.exe /s /n /i:U "S\x.dll")",
                  R"(if exist "S\inetsrv\tool.exe" "S\inetsrv\tool.exe" /RegServer)",
                  R"(if exist "S\rundll32.exe" if exist "S\modemui.dll" "S\rundll32.exe" modemui.dll,Install)",
                  R"(if exist "%SystemDrive%\windowsupdate\x.ocx" regsvr32.exe /s "%SystemDrive%\windowsupdate\x.ocx")",
                  R"(if exist "S\a.dll" regsvr32.exe /s "S\a.dll")"));
}

TEST_F(Inf, MutatedFilesAreSurvived) {
  constexpr std::string_view kSignificant("[]=,;\"\\%/@.\n\r \0\xFF", 16);
  std::mt19937 random(1);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = round % 4 ? std::string(kSample) : text::cat(kByteOrderMark, widen(kSample));
    for (int edit = 0; edit < 12; ++edit) {
      bytes.replace(random() % bytes.size(), random() % 12, random() % 3, kSignificant[random() % kSignificant.size()]);
    }
    ImportInfFile inf = load(bytes);
    RegistryTree tree;
    std::vector<std::string> lines;
    ComponentList components;
    inf.ExtractRegistrySettingsAddReg(tree);
    inf.ExtractRegistrySettingsRegDlls(lines);
    FExtractOptionalComponent(inf, components);
    DumpRegTreeBatchFile(tree);
    EXPECT_THAT(pathsOf(inf), Not(HasSubstr("/../")));
  }
}

constexpr std::string_view kDriver =
    "[DestinationDirs]\r\nA = 11\r\nB = 16422\r\n[SourceDisksFiles]\r\nx.sy = 1,,77\r\nidle.dll = 2,sub\r\n"
    "[Install]\r\nCopyFiles = A, B\r\n[A]\r\nnew.sys,x.sy\r\n[B]\r\nb.dll\r\n";

TEST_F(Inf, TransformMakesEachDestinationASourceDiskAndItsScriptRenames) {
  const std::string expected =
      "[DestinationDirs]\r\nA = 11\r\nB = 16422\r\n[Install]\r\nCopyFiles = A, B\r\n[A]\r\nnew.sys,new.sys\r\n[B]\r\n"
      "b.dll\r\n\r\n[SourceDisksNames]\r\n1000 = \"Dizedared Node\",WIN51,0,\"\\i386\\system32\"\r\n"
      "1001 = \"Dizedared Node\",WIN51,0,\"\\program files\"\r\n"
      "\r\n[SourceDisksFiles]\r\nnew.sys = 1000,,77\r\nidle.dll = 2,sub,1024\r\n\r\n";
  put("in.inf", kDriver);
  ASSERT_EQ(harvest("--transform in.inf --out it's.inf").status, 0);
  tool({"./qmsed.sh"});
  EXPECT_EQ(get("it's.inf"), expected);
  EXPECT_FALSE(exists("it's.sed"));

  const std::string broken = text::cat(kDriver, "[Unclosed\r\n");
  put("infs/WIDE.INF", text::cat(kByteOrderMark, widen(kDriver)));
  put("infs/broken.inf", broken);
  ASSERT_EQ(harvest("--transform infs/").status, 0);
  tool({"env", "LC_ALL=C", "infs/qmsed.sh"});
  EXPECT_EQ(get("infs/WIDE.INF"), text::cat(kByteOrderMark, widen(expected)));
  EXPECT_EQ(get("infs/broken.inf"), broken);
}

TEST_F(Inf, ComponentModePrintsWhereSetupLooksForEachFile) {
  put("oc/a.inf", "[I]\nCopyFiles = F\n[F]\nnew.dll,old.dll\n");
  EXPECT_EQ(
      harvest("--oc oc --arch X86_64").output,
      "/windows/system32/new.dll|/sysprep/i386/i386/old.dll\n/windows/system32/new.dll|/sysprep/i386/amd64/old.dll\n");
}

TEST_F(Inf, SecurityTemplateGivesEachAccessListOnce) {
  put("t.inf",
      "[Registry Keys]\n\"MACHINE\\A\",2,\"D:P(A;;GA;;;SY)\"\nmachine\\a,0,\"D:P(A;;GA;;;SY)\"\nMACHINE\\B,2,D:AR\n");
  EXPECT_EQ(harvest("--secpol t.inf").output, "\\Registry\\MACHINE\\A\nD:P(A;;GA;;;SY)\n");
  const Captured failed = harvest("--secpol t.inf --out no/file");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.errors, "no/file: No such file or directory\n");
  EXPECT_THAT(failed.output, IsEmpty());
}
