#include "winharvest/inf/import_inf_file.h"
#include "winharvest/registry/tree_writers.h"
#include "winharvest/workspace.h"

using testing::HasSubstr;

namespace {

using Registry = Workspace;

RegistryTree sampleTree() {
  RegistryTree tree;
  tree.EnsurePath("HKEY_CURRENT_USER/Z");
  RegistryNode& key = *tree.EnsurePath("HKEY_CURRENT_USER/a 5%", "x.inf");
  key.AddTuple("n", RegistryValue::number(26));
  key.AddTuple("M", RegistryValue::multiString({"C:\\WINDOWS\\a", "b"}));
  key.AddTuple("", {DataKindString, "say \"c:\\\" \\"});
  key.AddTuple("ab", {DataKindBinary, std::string(23, 'A')});
  key.AddTuple("e", {DataKindExpandString, "%"});
  return tree;
}

std::string repeated(std::string_view piece, int count) { return text::join(std::vector(count, piece), ""); }

/// A hive of one block that holds the root key and its security cell.
std::string emptyHive() {
  std::string hive(0x2000, '\0');
  const std::pair<std::size_t, std::string_view> marks[] = {
      {0, "regf"}, {0x1000, "hbin"}, {0x1024, "nk\x2C"}, {0x1070, "ROOT"}, {0x107C, "sk"}};
  for (const auto& [offset, mark] : marks) hive.replace(offset, mark.size(), mark);
  const std::pair<std::size_t, int> numbers[] = {
      {0x14, 1},    {0x18, 3},      {0x24, 0x20}, {0x28, 0x1000}, {0x1008, 0x1000}, {0x1020, -0x58}, {0x1040, -1},
      {0x104C, -1}, {0x1050, 0x78}, {0x1054, -1}, {0x106C, 4},    {0x1078, -0x20},  {0x1088, 1},     {0x1098, 0xF68}};
  for (const auto& [offset, number] : numbers) poke(hive, offset, number);
  for (std::size_t i = 0; i < 0x1FC; ++i) hive[0x1FC + i % 4] ^= hive[i];
  return hive;
}

}  // namespace

TEST(RegistryWriters, PathsMoveToTheBootDrive) {
  EXPECT_EQ(filterPaths(R"(c:\winnt\a;C:\WINDOWS;d:\c:\x;c:\win\y)"), R"(x:\winnt\a;x:\i386;d:\x:\x;x:\i386\y)");
}

TEST(RegistryWriters, BatchFileEscapesAndDataFileDoesNot) {
  const std::string add = R"(reg add "HKEY_CURRENT_USER\a 5%%" /f )";
  EXPECT_THAT(text::words(text::replaceAll(DumpRegTreeBatchFile(sampleTree()), " 1>NUL 2>NUL\r\n", "\n"), "\n"),
              testing::ElementsAre(
                  add + R"(/ve /t REG_SZ /d "say \"x:\\" \\")",
                  add + R"(/v "ab" /t REG_BINARY /d )" + repeated("41", 23), add + R"(/v "e" /t REG_EXPAND_SZ /d "%%")",
                  add + R"(/v "M" /t REG_MULTI_SZ /d "x:\i386\a\0b\0\0")", add + R"(/v "n" /t REG_DWORD /d 0x0000001a)",
                  R"(reg query "HKEY_CURRENT_USER\Z")", R"(if errorlevel 1 reg add "HKEY_CURRENT_USER\Z" /f)"));
  const std::string data = text::replaceAll(DumpRegTreeDatFile(sampleTree()), R"(\Registry\User\.Default)", "U");
  EXPECT_THAT(data, testing::StartsWith("U\nQMDEFAULTNAME\nREG_SZ\n\nU\\a 5%\nQMDEFAULTNAME\nREG_SZ\n\n"
                                        "U\\a 5%\nQMDEFAULTNAME\nREG_SZ\nsay \"x:\\\" \\\n"));
  EXPECT_THAT(data, HasSubstr("\nn\nREG_DWORD\n0x1a\n"));
}

TEST(RegistryWriters, EditorFileListingAndProviderListsHaveTheirLayouts) {
  EXPECT_THAT(DumpRegTree(sampleTree()),
              HasSubstr("\"ab\"=hex:" + repeated("41,", 22) + "\\\r\n  41\r\n\"e\"=hex(2):25,00,00,00\r\n"));
  EXPECT_THAT(DumpTree(sampleTree()),
              HasSubstr("Value 1\r\n  Name:            ab\r\n  Type:            REG_BINARY\r\n  Data:            \r\n"
                        "00000000   41 41 41 41 41 41 41 41 - 41 41 41 41 41 41 41 41  AAAAAAAAAAAAAAAA\r\n"));
  EXPECT_EQ(DumpRegTreeXMLPathsFile(sampleTree()),
            "<InfRegistryPathsFile>\n\t<RegistryPath>\n\t\t<RegPath r=\"HKEY_CURRENT_USER%5Ca%205%25\"/>\n"
            "\t\t<ProviderList>\n\t\t<Provider p=\"/WindowsPackageINFs/x.inf\"/>\n\t\t</ProviderList>\n"
            "\t</RegistryPath>\n</InfRegistryPathsFile>\n");
  EXPECT_EQ(DumpRegTreeDataPathsFile(sampleTree()), "HKEY_CURRENT_USER\\a 5%\n/WindowsPackageINFs/x.inf\n");
}

TEST_F(Registry, WrittenInfFileReadsBackAsTheSameValues) {
  const std::string written = DumpRegTreeInfFile(sampleTree());
  put("x.inf", written);
  ImportInfFile inf({"i386"});
  inf.LoadFile(path("x.inf"));
  RegistryTree tree;
  inf.ExtractRegistrySettingsAddReg(tree);
  EXPECT_EQ(DumpRegTreeInfFile(tree), written);
}

TEST_F(Registry, HivesTakeTheirKeysAndADamagedOneFailsTheRun) {
  // The hive tools that read the result write into their home, which must not be the user's.
  const TemporaryDirectory home;
  const ScopedVariable homeVariable("HOME", home.path());
  put("i/software", emptyHive());
  put("i/SETUPREG.HIV", emptyHive());
  put("i/hivesft.inf", R"([AddReg]
HKLM,"Software\Microsoft\Windows NT\CurrentVersion\Fonts",Arial (TrueType),,arial.ttf
HKLM,"Software\Microsoft\Windows NT\CurrentVersion\Fonts",Other,,other.ttf)");
  put("i/hivesys.inf", R"([AddReg]
HKLM,SYSTEM\Setup,Kept,2,first
HKLM,SYSTEM\Setup,OnlyIfThere,0x20,x
HKLM,SYSTEM\CurrentControlSet\Services\Npfs\Aliases,List,0x10000,a,b)");
  put("i/missing.inf", "[I]\nAddReg = R\n[R]\nHKLM,SYSTEM\\Setup,Number,0x10001,7\n");
  const Captured first = harvest("--i i");
  ASSERT_EQ(first.status, 0) << first.errors;
  EXPECT_EQ(tool({"hivexget", "i/software", R"(Microsoft\Windows NT\CurrentVersion\Fonts)"}),
            "\"Arial (TrueType)\"=\"arial.ttf\"\n");
  EXPECT_THAT(tool({"hivexget", "i/SETUPREG.HIV", R"(ControlSet001\Services\Npfs\Aliases)", "List"}),
              testing::StartsWith("a\nb\n"));
  tool({"hivexget", "i/SETUPREG.HIV", R"(ControlSet001\Services\EventLog\Security)"});

  put("i/software", "not a hive");
  put("i/hivesys.inf", "[AddReg]\nHKLM,SYSTEM\\Setup,Kept,2,second\nHKLM,SYSTEM\\Setup,Number,0x10021,8\n");
  const Captured second = harvest("--i i");
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.errors, HasSubstr("i/SOFTWARE: cannot open the hive"));
  EXPECT_EQ(tool({"hivexget", "i/SETUPREG.HIV", "Setup"}), "\"Kept\"=\"first\"\n\"Number\"=dword:00000008\n");
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST_F(Registry, InfFilesAreReadInSetupsOrderAndOnlyFromTheDirectory) {
  const auto setting = [](std::string_view name, std::string_view value) {
    return text::cat("[I]\nAddReg = R\n[R]\nHKLM,K,", name, ",,", value, '\n');
  };
  put("outside.inf", setting("Outside", "x"));
  put("i/a.inf", setting("Name", "from a") + "[I]\nRegisterDlls = D\n[D]\n11,,a.dll\n");
  put("i/z.inf", setting("Name", "from z"));
  put("i/hivecls.inf", "[Fresh]\nHKLM,K,Hive,,h\n");
  put("i/syssetup.inf", "[Infs.Always]\n..\\outside.inf\nZ.INF\n");
  put("i/txtsetup.inf", "[HiveInfs.Fresh]\n../outside.inf,R\nhivecls.inf,Fresh\n");
  ASSERT_EQ(harvest("--infdir i").status, 0);
  EXPECT_EQ(get("i/regdll.bat"),
            "reg add \"HKEY_LOCAL_MACHINE\\K\" /f /v \"Hive\" /t REG_SZ /d \"h\" 1>NUL 2>NUL\r\n"
            "reg add \"HKEY_LOCAL_MACHINE\\K\" /f /v \"Name\" /t REG_SZ /d \"from z\" 1>NUL 2>NUL\r\n"
            "if exist \"%SystemRoot%\\system32\\a.dll\" regsvr32.exe /s \"%SystemRoot%\\system32\\a.dll\"\r\n");
  EXPECT_THAT(get("i/qmn.dat"), HasSubstr("\\Registry\\Machine\\K\nName\nREG_SZ\nfrom z\n"));
}
