#include <random>

#include "winharvest/base/strings.h"
#include "winharvest/msi/embedded_cabinet.h"
#include "winharvest/msi/expressions.h"
#include "winharvest/workspace.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr std::string_view kProduct = R"(<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
<Product Id="*" Name="App" Language="1033" Version="1.0" Manufacturer="Maker"
         UpgradeCode="11111111-1111-1111-1111-111111111111">
  <Package InstallerVersion="200" Compressed="yes"/>
  <Media Id="1" Cabinet="Data1.cab" EmbedCab="yes"/>
  <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder"><Directory Id="APP" Name="My App">
    <Component Id="Main" Guid="*"><File Id="MainExe" Name="Main.exe" Source="main"/></Component>
    <Directory Id="LIB" Name="Lib">
      <Component Id="Lib" Guid="*"><File Id="LibDll" Name="lib.dll" Source="lib"/></Component>
      <Component Id="Wide" Guid="*"><File Id="WideDll" Name="wide.dll" Source="wide"/></Component>
    </Directory>
  </Directory></Directory></Directory>
  <Feature Id="All" Level="1">
    <ComponentRef Id="Main"/><ComponentRef Id="Wide"/>
    <Feature Id="Extra" Level="1"><ComponentRef Id="Lib"/></Feature>
  </Feature>
</Product></Wix>)";

class Msi : public Workspace {
 protected:
  Msi() {
    for (const char* file : {"main", "lib", "wide"}) put(file, text::cat(file, " content"));
    put("app.wxs", kProduct);
    tool({"wixl", "-o", "Setup.MSI", "app.wxs"});
    change("UPDATE Component SET `Condition` = 'VersionNT64 >= 502' WHERE Component = 'Wide'");
  }

  void change(const std::string& sql) const { tool({"msibuild", "Setup.MSI", "-q", sql}); }

  /// An empty name or value is left null.
  void addRegistryRow(int root, std::string_view name, std::string_view value, std::string_view component = "Main") {
    change(text::cat("INSERT INTO Registry (Registry, Root, `Key`, Name, Value, Component_) VALUES ('r", rows_++, "', ",
                     root, ", 'Software\\[Manufacturer]', '", name, "', '", value, "', '", component, "')"));
  }

 private:
  int rows_ = 0;
};

/// A 32-bit executable of one section, loaded at 0x1000, that holds the resource.
std::string selfExtracting(std::string_view cabinet) {
  std::string file(0x280, '\0');
  file.replace(0, 2, "MZ").replace(0x40, 2, "PE").replace(0x262, 14, widen("CABINET"));
  const std::pair<std::size_t, std::size_t> numbers[] = {
      {0x3C, 0x40},   {0x46, 1},           {0x54, 0xE0},        {0x58, 0x10B},                   // headers
      {0xC8, 0x1000}, {0x144, 0x1000},     {0x14C, 0x200},      {0x148, 0x80 + cabinet.size()},  // section
      {0x20E, 1},     {0x210, 10},         {0x214, 0x80000018},                                  // types
      {0x224, 1},     {0x228, 0x80000060}, {0x22C, 0x80000030},                                  // names
      {0x23E, 1},     {0x244, 0x48},       {0x248, 0x1080},     {0x24C, cabinet.size()}};        // languages and data
  for (const auto& [offset, number] : numbers) poke(file, offset, number);
  poke(file, 0x260, 7, 2);
  return file.append(cabinet);
}

std::string valueOf(const std::string& name) {
  return name == "N" ? "502" : name == "S" ? "Server" : name == "Ref" ? "S" : "";
}

}  // namespace

TEST(MsiExpressions, ConditionsFollowTheInstallersRules) {
  for (const char* condition :
       {"S", "not Unset", "N >= 60", "N > -1", R"(S ~= "SERVER")", R"(S >< "erv" AND S << "Se")", "N >< 2", "S <> 1",
        "1 OR 0 AND 0", "NOT (N = 502 XOR S)", "0 IMP 0", R"("10" < "9")"}) {
    EXPECT_EQ(evaluateCondition(condition, valueOf), true) << condition;
  }
  for (const char* condition :
       {"Unset", "0", "Unset < 1", R"(S = "SERVER")", "NOT N = 502", "(1 OR 0) AND 0", "NOTE"}) {
    EXPECT_EQ(evaluateCondition(condition, valueOf), false) << condition;
  }
  for (const std::string& condition :
       std::vector<std::string>{"", "N =", "(N", "N N", "\"open", std::string(100000, '(')}) {
    EXPECT_EQ(evaluateCondition(condition, valueOf), std::nullopt) << condition.substr(0, 20);
  }
}

TEST(MsiExpressions, ReferencesAreReplacedAndOtherBracketsStay) {
  const std::pair<std::string, std::string> cases[] = {{"[S] [[Ref]][Unset]", "Server Server"},
                                                       {R"([\[]S[\]])", "[S]"},
                                                       {"a[~]b", {"a\0b", 3}},
                                                       {"{1234-AB}", "{1234-AB}"},
                                                       {"{x[N]}{y[Unset]}", "x502"},
                                                       {"a]b[c", "a]b[c"}};
  for (const auto& [source, expected] : cases) EXPECT_EQ(formatText(source, valueOf), expected) << source;
}

TEST_F(Msi, ArchiveHoldsWhatWouldBeInstalled) {
  put("p/mainexe", "a stranger of the same name");
  const Captured run = harvest("--msi Setup.MSI --p p");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output + run.errors, ".");
  tool({"msiextract", "-C", "peer", "Setup.MSI"});
  Files expected;
  for (const auto& [name, bytes] : filesBelow(path("peer"))) expected[text::lower(name)] = bytes;
  EXPECT_EQ(expected.erase("program files/my app/lib/wide.dll"), 1U);
  EXPECT_EQ(filesIn("p/setupmsi.cgz"), expected);
  EXPECT_THAT(get("p/setupmsi.map"),
              HasSubstr("<SourceFileName s=\"MainExe\"/>\n\t\t<TargetPath p=\"program files/my app\"/>\n"
                        "\t\t<TargetFileName d=\"main.exe\"/>\n"));

  change("UPDATE Feature SET Level = 3 WHERE Feature = 'Extra'");
  change(R"(INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('Move', 35, 'APP', '[ROOTDRIVE]win\App'))");
  ASSERT_EQ(harvest("--msi Setup.MSI --p p --arch x86_64").status, 0);
  EXPECT_EQ(filesIn("p/setupmsi.cgz"),
            (Files{{"windows/app/main.exe", "main content"}, {"windows/app/lib/wide.dll", "wide content"}}));
  EXPECT_EQ(get("p/package.list"), "setupmsi.map;setupmsi.cgz;setupmsi.inf\nsetupmsi.map;setupmsi.cgz;setupmsi.inf\n");
}

TEST_F(Msi, UncompressedFilesComeFromTheTreeBesideThePackageAndConditionsMoveFeatures) {
  put("summary.idt", "PropertyId\tValue\ni2\tl255\n_SummaryInformation\tPropertyId\n15\t0\n");
  tool({"msibuild", "Setup.MSI", "-i", "summary.idt"});
  change("UPDATE Media SET Cabinet = ''");
  change("UPDATE Directory SET DefaultDir = 'MYAPP|My App:SRC|Sources' WHERE Directory = 'APP'");
  change("CREATE TABLE `Condition` (Feature_ CHAR(38), Level SHORT, `Condition` CHAR(255) PRIMARY KEY Feature_)");
  change("INSERT INTO `Condition` (Feature_, Level, `Condition`) VALUES ('Extra', 0, 'VersionNT64')");
  put("Disc/Setup.MSI", get("Setup.MSI"));
  put("Disc/Sources/Main.exe", "main");
  put("Disc/Sources/LIB/lib.dll", "lib");
  put("disc/sources/main.exe", "from a folder that differs in case");
  ASSERT_EQ(harvest("--msi Disc/Setup.MSI --p p").status, 0);
  EXPECT_EQ(filesIn("p/setupmsi.cgz"),
            (Files{{"program files/my app/main.exe", "main"}, {"program files/my app/lib/lib.dll", "lib"}}));
  ASSERT_EQ(harvest("--msi Disc/Setup.MSI --p p --arch x86_64").status, 0);
  EXPECT_EQ(filesIn("p/setupmsi.cgz"), (Files{{"program files (x86)/my app/main.exe", "main"}}));
}

TEST_F(Msi, RegistryRowsAndServicesBecomeTheInfFile) {
  const std::pair<const char*, const char*> rows[] = {
      {"bin", "#x0A0b"}, {"exp", "#%[#LibDll]"}, {"hash", "##1"},   {"list", "a[~][APP]"},
      {"list", "[~]z"},  {"list", "0[~]"},       {"num", "#-2 up"}, {"+", ""}};
  for (const auto& [name, value] : rows) addRegistryRow(-1, name, value);
  addRegistryRow(4, "unknown root", "x");
  addRegistryRow(2, "not installed", "x", "Wide");
  change(
      "INSERT INTO ServiceInstall (ServiceInstall, Name, ServiceType, StartType, ErrorControl, Dependencies, "
      "Component_) "
      "VALUES ('s', '[ProductName]', 16, 2, 1, 'A[~]B[~][~]', 'Main')");
  ASSERT_EQ(harvest("--msi Setup.MSI --p p").status, 0);
  const std::string inf = get("p/setupmsi.inf");
  const std::string key = R"(HKLM,"Software\Maker",)";
  const std::string service = R"(HKLM,"SYSTEM\CurrentControlSet\Services\App",)";
  EXPECT_THAT(
      text::words(text::replaceAll(inf.substr(inf.find("HKLM")), "\\\r\n", ""), "\r\n"),
      ElementsAre(key + R"("bin",0x00000001,  0a,0b)",
                  key + R"("exp",0x00020000,"C:\Program Files\My App\Lib\lib.dll")", key + R"("hash",0x00000000,"#1")",
                  key + R"("list",0x00010000,    "0",    "a",    "[APP]",    "z")",
                  key + R"("num",0x00010001,0xfffffffe)", service + R"("DependOnService",0x00010000,    "A",    "B")",
                  service + R"("ErrorControl",0x00010001,0x00000001)",
                  service + R"("ImagePath",0x00020000,"c:\program files\my app\Main.exe")",
                  service + R"("Start",0x00010001,0x00000002)", service + R"("Type",0x00010001,0x00000010)"));
}

TEST_F(Msi, DirectoryScanFindsEmbeddedPlainAndCompressedPackagesDespiteDamagedOnes) {
  const std::string package = get("Setup.MSI");
  putCabinet("inner.cab", {{"c.msi", package}});
  const std::string program = selfExtracting(get("inner.cab"));
  put("d/c.exe", program);
  put("d/a.msi", package);
  put("d/a0.msi", package.substr(0, package.size() / 2));
  put("d/empty.msi", "");
  put("d/c0.exe", selfExtracting(get("inner.cab").substr(0, 200)));
  putCompressed("d/B.MS_", package);
  put("d/b0.ms_", get("inner.cab").substr(0, 200));
  const Captured run = harvest("--msi d --p p");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "Winharvest: damaged cabinet in d/c0.exe.\nWinharvest: damaged Msi File:d/a0.msi.\n"
            "Winharvest: damaged Msi File:d/b0.ms_.\n");
  EXPECT_EQ(get("p/package.list"),
            "cmsi.map;cmsi.cgz;cmsi.inf\namsi.map;amsi.cgz;amsi.inf\nbmsi.map;bmsi.cgz;bmsi.inf\n");
  for (std::size_t size = 0; size < program.size(); size += 7)
    EXPECT_FALSE(findCabinetResource(program.substr(0, size)));
}

TEST_F(Msi, DamagedTablesNeverCrashTheRun) {
  const std::string package = get("Setup.MSI");
  std::mt19937 random(1);
  for (int round = 0; round < 40; ++round) {
    std::string damaged = package;
    for (int edit = 0; edit < 6; ++edit) poke(damaged, random() % damaged.size(), random(), 1);
    put(text::cat("d/", round, ".msi"), damaged);
  }
  EXPECT_EQ(harvest("--msi d --p p").status, 1);
}

TEST_F(Msi, NamesInThePackageCannotLeaveItsFolders) {
  putCabinet("outside.cab", {{"LibDll", "from outside"}});
  change("INSERT INTO Media (DiskId, LastSequence, Cabinet) VALUES (2, 9, '../outside.cab')");
  change(R"(UPDATE File SET FileName = '..\..\main.exe' WHERE File = 'MainExe')");
  put("host/secret", "of the host");
  change("INSERT INTO File (File, Component_, FileName, FileSize, Sequence) VALUES ('secret', 'Main', 'secret', 1, 9)");
  change("INSERT INTO Directory (Directory, DefaultDir) VALUES ('SourceDir', '.')");
  change(text::cat("INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('Steal', 35, 'SourceDir', '",
                   path("host"), "')"));
  put("d/Setup.MSI", get("Setup.MSI"));
  ASSERT_EQ(harvest("--msi d/Setup.MSI --p p").status, 0);
  EXPECT_EQ(filesIn("p/setupmsi.cgz"), (Files{{"program files/my app/lib/lib.dll", "lib content"}}));
}
