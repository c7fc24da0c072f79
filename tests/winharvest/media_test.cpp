#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/applications/apps.h"
#include "support/family_builder.h"
#include "support/repository.h"
#include "winharvest/diagnostics.h"
#include "winharvest/workspace.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

class Media : public Workspace {
 protected:
  void putMedium() const {
    put("m/I386/LAYOUT.INF", R"([SourceDisksNames]
1 = disc,,,\i386
[SourceDisksFiles]
kernel.exe = 1,,,,,,,2,0,0,ntoskrnl.exe
fax.dll = 1,,,,,,,2
fax.inf = 1,,,,,,,20,0,0,faxsetup.inf
unplaced.dll = 1,,,,,,,99
)");
    put("m/I386/TXTSETUP.SIF",
        "[WinntDirectories]\n2 = system32\n20 = INF\n[HiveInfs.Fresh]\nAddReg = hivesys.inf,AddReg\n");
    putCompressed("m/I386/FAX.IN_", R"([Optional Components]
Fax
Cover
Loop
[Fax]
OptionDesc = "Fax & ""Scan"" )"
                                    "\xAE"
                                    R"("
Needs = Com
CopyFiles = Files
AddService = FaxSvc,,Service
[Cover]
Parent = FAX
[Loop]
Parent = Loop
[Files]
fax.dll
modem.sys
absent.dll
[Service]
DisplayName = Fax & Modem
StartType = 0
)");
    put("m/I386/SYSOC.INF", "[Components]\nFax = faxoc.dll,Entry,fax.inf,,7\n");
    putCompressed("m/I386/MSNETMTG.IN_", "#pragma x\n[Version]\n#other\n");
    putCabinet("m/I386/FAX.DL_", {{"fax.dll", "fax library"}});
    putCabinet("m/I386/DRIVER.CAB", {{"Inner/MODEM.SYS", "modem driver"}});
    putCabinet("m/I386/ASMS01.CAB", {{"X/Y/z.DLL", "assembly"}});
    putCabinet("m/SUPPORT/TOOLS/DEPLOY.CAB", {{"sysprep.exe", "sysprep"}});
    put("m/I386/KERNEL.EXE", "kernel");
    put("m/I386/NTLDR", "loader");
    put("m/CMPNENTS/R2/DOTNETFX.EXE", "framework");
  }

  std::vector<std::string> packages() const {
    std::vector<std::string> names;
    for (const std::string& line : text::words(get("p/package.list"))) {
      for (const std::string& file : text::split(line, ';')) EXPECT_TRUE(exists("p/" + file)) << file;
      names.push_back(line.substr(0, line.find('.')));
    }
    return names;
  }
};

/// One of a set of two uncompressed cabinets that share the six bytes of the file "split".
std::string halfOfCabinetSet(bool second, std::string_view neighbour, std::string_view data) {
  std::string bytes = text::cat("MSCF", std::string(32, '\0'), neighbour, '\0', "disk", '\0');
  const std::size_t folder = bytes.size();
  const std::size_t file = folder + 8;
  const std::size_t block = file + 22;
  bytes += text::cat(std::string(24, '\0'), "split", std::string(9, '\0'), data);
  const std::pair<std::size_t, std::size_t> words[] = {{8, bytes.size()},
                                                       {16, file},
                                                       {24, 0x103},
                                                       {26, 1},
                                                       {28, 1},
                                                       {30, second ? 1 : 2},
                                                       {34, second},
                                                       {folder, block},
                                                       {folder + 4, 1},
                                                       {file, 6},
                                                       {file + 8, second ? 0xFFFD : 0xFFFE},
                                                       {block + 4, data.size()},
                                                       {block + 6, second ? 6 : 0}};
  for (const auto& [offset, word] : words) poke(bytes, offset, word, 2);
  return bytes;
}

}  // namespace

TEST_F(Media, TranslationPackagesTheWholeMedium) {
  putMedium();
  const Captured run = harvest("--m m/ --p p");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "..\n.......");
  EXPECT_THAT(packages(),
              ElementsAre("dirs", "src_fax", "oc_svc_fax", "layout", "msnetmtg", "sysoc", "winsxs", "cmpntsr2",
                          "txtsetup", "setupreg", "setupldr", "ntldr", "iasmdb", "deploy", "dotnetfx"));
  EXPECT_THAT(get("p/package.list"), HasSubstr("\noc_svc_fax.map;oc_svc_fax.cgz;fax.inf\n"));

  const std::string inf = get("p/fax.inf");
  const std::pair<std::string, Files> archives[] = {
      {"oc_svc_fax",
       {{"windows/system32/fax.dll", "fax library"},
        {"windows/system32/modem.sys", "modem driver"},
        {"windows/inf/faxsetup.inf", inf}}},
      {"src_fax",
       {{"sysprep/i386/i386/fax.dll", "fax library"},
        {"sysprep/i386/i386/modem.sys", "modem driver"},
        {"sysprep/i386/i386/fax.inf", inf},
        {"sysprep/i386/WindowsPackageINFs/fax.inf", inf}}},
      {"txtsetup", {{"windows/system32/ntoskrnl.exe", "kernel"}}},
      {"winsxs", {{"windows/winsxs/x/y/z.dll", "assembly"}}},
      {"cmpntsr2", {{"sysprep/i386/cmpnents/r2/dotnetfx.exe", "framework"}}},
      {"deploy", {{"sysprep/sysprep.exe", "sysprep"}}},
      {"dotnetfx", {{"cmpnents/r2/dotnetfx.exe", "framework"}}},
  };
  for (const auto& [name, files] : archives) EXPECT_EQ(filesIn("p/" + name + ".cgz"), files) << name;
  EXPECT_THAT(namesIn("p/ntldr.cgz"), ElementsAre("/ntldr"));
  EXPECT_THAT(namesIn("p/dirs.cgz"),
              ElementsAre("sysprep/", "sysprep/i386/", "sysprep/i386/WindowsPackageINFs/", "windows/", "windows/inf/",
                          "windows/system32/", "windows/winsxs/", "windows/winsxs/x/", "windows/winsxs/x/y/"));

  EXPECT_EQ(get("p/txtsetup.map"),
            "<MapFile>\n\t<MapEntry>\n\t\t<SourcePath sp=\"\\i386\"/>\n\t\t<SourceFileName s=\"kernel.exe\"/>\n"
            "\t\t<TargetPath p=\"windows/system32\"/>\n\t\t<TargetFileName "
            "d=\"ntoskrnl.exe\"/>\n\t</MapEntry>\n</MapFile>\n");
  EXPECT_EQ(get("p/txtsetup.inf"),
            "[Version]\nSignature = \"$Windows NT$\"\n\n[HiveInfs.Fresh]\nhivesys.inf,AddReg\n\n");
  EXPECT_EQ(get("p/msnetmtg.inf"), "[Version]\n#other\n");
  for (const char* stamped : {"p/winsxs.cgz", "p/windows/winsxs/x/y/z.dll"}) {
    EXPECT_EQ(fs::last_write_time(path(stamped)), fs::last_write_time(path("m/I386/ASMS01.CAB"))) << stamped;
  }

  EXPECT_TRUE(TestTarFile(path("p/txtsetup.cgz")));
  EXPECT_FALSE(TestGeneratedTarFiles(path("p"))) << "directories have no size";
}

TEST_F(Media, ShortcutsFileHoldsInheritedSetupDataAndServices) {
  putMedium();
  EXPECT_EQ(harvest("--m m --p p -v").errors, "WINHARVEST: missing sysocmgr parameters for loop.\n");
  const std::string setup = R"(<DllName d="faxoc.dll"/><DllEntryPoint e="Entry"/><Value v="7"/>)";
  EXPECT_EQ(
      text::join(text::words(get("p/shortcuts.xml"), "\t\n"), ""),
      R"(<ShortcutsFile><OptionalComponent><Name n="cover"/><SysocName sn="fax"/><INF i="fax.inf"/>)"
      R"(<TargetINF ti="faxsetup.inf"/><Parent p="fax"/>)" +
          setup +
          R"(</OptionalComponent><OptionalComponent><Name n="fax"/>)"
          R"(<Description d="Fax &amp; &quot;Scan&quot; &#174;"/><INF i="fax.inf"/><TargetINF ti="faxsetup.inf"/>)" +
          setup +
          R"(<NeedsList><Needs n="com"/></NeedsList></OptionalComponent><Service><Name n="faxsvc"/>)"
          R"(<DisplayName dn="Fax + Modem"/><INF i="fax.inf"/><ServiceStartType svcStartType="0"/>)"
          R"(<ServiceSectionName svcSectionName="Fax"/></Service></ShortcutsFile>)");
}

TEST_F(Media, OcparentTakesParentsFromTheShortcutsFile) {
  putMedium();
  ASSERT_EQ(harvest("--m m --p p").status, 0);
  fs::copy_file(newRepository(), path("Repository.db"));
  std::string errmsg;
  const auto repo = Repo::open("test", path("Repository.db"), errmsg, Patience::Work);
  const int family = FamilyBuilder(repo.get()).id();
  for (const char* name : {"cover", "fax"}) {
    const QMAppInfo app{.name = name, .pathname = "/fax.inf", .app_type = StackApplicationTypeOC, .familyId = family};
    orThrow(newApp(repo.get(), app, errmsg), errmsg);
  }

  tool({programPath("ocparent"), "--db=Repository.db", text::cat("-F", family), "-Ip/shortcuts.xml"});
  EXPECT_EQ(runSql(repo.get(), "SELECT a.name, b.name FROM tesapps a JOIN tesapps b ON a.parent = b.id"), "cover|fax");
}

TEST_F(Media, UpdateAppendsToTheListAndBootPackageRestartsIt) {
  put("m/AMD64/WIAS.MDB", "database");
  put("m/AMD64/SPCMDCON.SYS", "64-bit console");
  put("m/I386/SPCMDCON.SYS", "32-bit console");
  put("m/I386/A.INF", "[Version]\n");
  put("m/update/KB1.CAT", "");
  put("m/update/update.inf", "[Version]\n");
  put("m/update/KB1GDR.inf", "[I]\nCopyFiles = @wias.mdb\n[DestinationDirs]\nDefaultDestDir = 10\n");
  ASSERT_EQ(harvest("--m m --p p -ARCH x86_64").status, 0);
  ASSERT_EQ(harvest("--m m --p p -a AMD64 --update").status, 0);
  EXPECT_THAT(packages(),
              ElementsAre("dirs", "a", "setupreg", "setupldr", "ntldr", "iasmdb", "iasmdb64", "msnetmtg64", "kb1upd"));
  EXPECT_EQ(filesIn("p/iasmdb64.cgz"), (Files{{"windows/syswow64/ias/ias.mdb", "database"}}));
  EXPECT_THAT(namesIn("p/kb1upd.cgz"), ElementsAre("windows/", "windows/wias.mdb"));

  ASSERT_EQ(harvest("--m m --p p -a AMD64 --skip-translation -b").status, 0);
  EXPECT_THAT(packages(), ElementsAre("bootpackaged"));
  EXPECT_EQ(filesIn("p/bootpackaged.cgz"), (Files{{"qmboot/spcmdcon.sys", "64-bit console"}}));
}

TEST_F(Media, LiveImportTakesFilesFromTheirTargetsOrTheDllCache) {
  put("p/FOO.INF", "[I]\nCopyFiles = F\n[F]\na.dll\nb.dll\n");
  put("m/WINDOWS/system32/a.dll", "installed");
  put("m/WINDOWS/system32/dllcache/a.dll", "cached");
  put("m/WINDOWS/system32/dllcache/B.DLL", "cached");
  ASSERT_EQ(harvest("--m m --p p --liveImport").status, 0);
  EXPECT_EQ(filesIn("p/foo.cgz"),
            (Files{{"windows/system32/a.dll", "installed"}, {"windows/system32/b.dll", "cached"}}));
}

TEST_F(Media, AFileThatSpansTwoCabinetsComesOutWhole) {
  put("m/I386/ONE.CAB", halfOfCabinetSet(false, "two.cab", "abc"));
  put("m/I386/TWO.CAB", halfOfCabinetSet(true, "one.cab", "def"));
  ASSERT_EQ(harvest("--m m --p p").status, 0);
  EXPECT_EQ(get("p/split"), "abcdef");
}

TEST_F(Media, NoNameOnTheMediumReachesOutsideTheGivenFolders) {
  put("secret", "of the host");
  put("secret2", "of the host");
  put("m/I386/good.dll", "good");
  put("m/I386/evil.inf", text::cat(R"([I]
CopyFiles = Sources, Climbing
[DestinationDirs]
Climbing = 10,..\..
[Climbing]
good.dll
[Sources]
secret
secret2
x,..\..\secret
..\..\y,good.dll
[SourceDisksFiles]
secret = 1
secret2 = 2
[SourceDisksNames]
1 = a,,,..
2 = b,,,)",
                                   path("")));
  putCabinet("m/I386/ASMS01.CAB", {{"@@/@@/@@/escaped", "x"}, {"fine", "x"}});
  ASSERT_EQ(harvest("--m m --p p").status, 0);
  EXPECT_THAT(namesIn("p/evil.cgz"), IsEmpty());
  EXPECT_EQ(filesIn("p/winsxs.cgz"), (Files{{"windows/winsxs/fine", "x"}}));
  EXPECT_THAT(namesIn("p/dirs.cgz"), testing::Each(Not(HasSubstr(".."))));
  EXPECT_FALSE(exists("escaped"));
}

TEST_F(Media, OutputsThatCannotBeWrittenFailTheRunButMissingInputsDoNot) {
  EXPECT_EQ(harvest("--m absent --p p").status, 0);
  EXPECT_EQ(get("p/package.list"), "");
  put("m/I386/a.inf", "[Version]\n");
  for (const char* output : {"p/a.cgz", "p/ntldr.map", "p/shortcuts.xml"}) {
    fs::remove(path(output));
    fs::create_symlink("/dev/full", path(output));
    const Captured run = harvest("--m m --p p");
    EXPECT_EQ(run.status, 1) << output;
    EXPECT_THAT(run.errors, HasSubstr(output));
    fs::remove(path(output));
  }
}
