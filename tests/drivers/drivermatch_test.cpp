/*
 * Runs the drivermatch program on kernel modules stored in a repository tree and checks which
 * drivers it names, in what order, and what it complains about. addModule builds a module, stores
 * it and adds a "number|path" line to the member modules; match writes those lines and the PCI ids
 * to files and hands both to the program. Modules therefore pile up within a test until modules is
 * cleared. Other tests pass real Debian modules, or let the program find machine and kernel in the
 * repository by itself.
 */
#include <gmock/gmock.h>

#include "common/text.h"
#include "drivers/object_builder.h"
#include "support/programs.h"
#include "support/stored_tree.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class DriverMatch : public StoredTreeTest {
 protected:
  void addModule(const std::string& name, const ModuleRecipe& recipe, ElfClass elfClass = {}) {
    // The counter gives each module a directory of its own, so a loop can store the same name
    // again without a clash.
    const std::string path = text::cat("/lib/modules/6.1/kernel/", ++count, '/', name, ".ko");
    modules += text::cat(file(path, buildModule(elfClass, recipe)), '|', path, '\n');
  }

  Captured match(std::string_view pciIds, std::vector<std::string> arguments = {}) {
    writeFile(folder / "ids", pciIds);
    writeFile(folder / "modules", modules);
    arguments.insert(arguments.begin(),
                     {"drivermatch", "--db", databasePath, "-p", folder / "ids", "-m", folder / "modules"});
    return runProgram(arguments);
  }

  std::string modules;
  int count = 0;
};

TEST_F(DriverMatch, PrintsADriverAfterItsProvidersForEveryClassAndTableConvention) {
  for (const ElfClass elfClass : {ElfClass{false, false}, {true, false}, {false, true}, {true, true}}) {
    // The second value asks for the longer table entries. With four ELF classes, these five tables
    // make twenty runs.
    const std::pair<ModuleRecipe::Naming, bool> tables[] = {{ModuleRecipe::kTableSymbol, false},
                                                            {ModuleRecipe::kNamedTable, false},
                                                            {ModuleRecipe::kNamedTable, true},
                                                            {ModuleRecipe::kRelocatedPointer, false},
                                                            {ModuleRecipe::kStoredPointer, false}};
    for (const auto& [naming, newer] : tables) {
      SCOPED_TRACE(text::cat("64-bit ", elfClass.is64, ", big-endian ", elfClass.bigEndian, ", naming ", +naming,
                             ", newer ", newer));
      // Modules of earlier rounds stay in the tree, but they are no longer listed and so take no
      // part.
      modules.clear();
      addModule(
          "e1000",
          {.vendor = 0x8086, .device = 0x100e, .naming = naming, .uses = {"mii_read", "printk"}, .newerEntries = newer},
          elfClass);
      // The chain is e1000 to mii through mii_read, and mii to crc32 through crc; hence crc32 is
      // printed first. No module defines printk, which must pass without a message.
      addModule("mii", {.defines = {"mii_read"}, .uses = {"crc"}}, elfClass);
      addModule("crc32", {.defines = {"crc"}}, elfClass);
      // Neither of its two baits may work: a device id of all ones does not make it a match for
      // 100e, and its local crc does not make it a provider, though it is listed after crc32.
      addModule("wildcard",
                {.vendor = 0x8086, .device = 0xffffffff, .naming = naming, .locals = {"crc"}, .newerEntries = newer},
                elfClass);
      // A comment line, leading blanks, a 0x prefix and upper-case digits are all accepted.
      const Captured result = match("# NIC\n 8086  0x100E\n");
      EXPECT_EQ(result.output, "crc32 mii e1000 ");
      EXPECT_EQ(result.errors, "");
    }
  }
}

TEST_F(DriverMatch, FindsATableAtTheStartOfItsSectionThroughAStoredPointer) {
  for (const ElfClass elfClass : {ElfClass{false, false}, {true, true}}) {
    modules.clear();
    // With the table first, the stored pointer holds 0. That is a real offset here and must not be
    // taken for a missing table.
    addModule("e1000",
              {.vendor = 0x8086,
               .device = 0x100e,
               .naming = ModuleRecipe::kStoredPointer,
               .uses = {"crc"},
               .tableFirst = true},
              elfClass);
    EXPECT_EQ(match("8086 100e\n").output, "e1000 ") << "64-bit " << elfClass.is64;
  }
}

// Distributions after Debian 12 ship their modules compressed, each in one of these ways.
TEST_F(DriverMatch, FindsTheDriversOfDebiansOwnKernelAfterWhatTheyUseAlsoCompressed) {
  // This local name hides the member, which is why the lines are added through this->modules
  // below.
  const std::filesystem::path modules = debianKernel().modules;
  const std::pair<const char*, std::vector<std::string>> stored[] = {
      {"drivers/dca/dca.ko", {}},
      {"drivers/i2c/algos/i2c-algo-bit.ko", {"xz", "-c"}},
      {"drivers/net/mii.ko", {}},
      {"drivers/net/ethernet/intel/e1000/e1000.ko", {"zstd", "-c"}},
      {"drivers/net/ethernet/intel/e1000e/e1000e.ko", kSkippableFrameAndZstd},
      {"drivers/net/ethernet/intel/igb/igb.ko", {"gzip", "-c"}}};
  for (const auto& [module, packer] : stored) {
    std::string bytes = readFile(modules / module);
    if (!packer.empty()) bytes = capture({packer}, bytes).output;
    // The suffix does not tell the format, so the program has to recognise the packing by the
    // bytes. The driver's name must still come out without it.
    const std::string path = text::cat("/lib/modules/6.1/kernel/", module, packer.empty() ? "" : ".packed");
    this->modules += text::cat(file(path, bytes), '|', path, '\n');
  }
  const Captured result = match("8086 100e\n8086 10d3\n8086 10c9\n");
  // Only igb needs others here, dca and i2c-algo-bit, which come before it. mii is listed too but
  // is not printed, as none of the three drivers uses it.
  EXPECT_EQ(result.output, "e1000 e1000e dca i2c-algo-bit igb ");
  EXPECT_EQ(result.errors, "");
}

TEST_F(DriverMatch, SeedsSelectByWholeNameTheLastProviderWinsAndCirclesEnd) {
  addModule("a", {.defines = {"in_a"}, .uses = {"in_b"}});
  addModule("ab", {.defines = {"in_b"}});
  addModule("b", {.defines = {"in_b"}, .uses = {"in_a"}});
  // Seed "a" must not pick "ab". Both ab and b define in_b, and b wins as the later one; it needs
  // a in turn, and each is still printed once. The empty and the unknown seed add nothing.
  EXPECT_EQ(match("", {"--seedmod", "a", "-s", "", "-s", "absent"}).output, "a b ");
}

TEST_F(DriverMatch, BadLinesAndDamagedModulesCostOnlyThemselves) {
  addModule("odd", {.vendor = 1, .device = 2, .naming = ModuleRecipe::kStoredPointer, .pointerSize = 3});
  // The text file is longer than the 1024 bytes below which objects are not examined. The other
  // lines have an unknown number, a blank after the number, and no bar.
  modules += text::cat(file("/text.ko", std::string(2000, 'x')), "|/text.ko\n9999|/absent.ko\n12 |/x.ko\nno bar\n");
  // The length is given because the magic ends in a zero byte, which a plain C string would lose.
  const std::string xzMagic("\xFD\x37\x7A\x58\x5A\x00", 6);
  modules += text::cat(file("/broken.ko.xz", xzMagic + std::string(2000, 'x')), "|/broken.ko.xz\n");
  // Compressed, it is shorter than the bytes that hold the headers of an object.
  const std::string good = capture({{"xz", "-c"}}, buildModule({}, {.vendor = 1, .device = 2})).output;
  // Listed last, so it is found only if none of the bad entries before it ends the run.
  modules += text::cat(file("/good.ko.xz", good), "|/good.ko.xz\n");
  const Captured result = match("1 2g\n1 2\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "good ");
  for (const char* message : {": bad pci-id, not number. \"1 2g\n\"\n", ": bad dentry, not number. \"12 |/x.ko\n\"\n",
                              " input error: format is number|name  input line ignored: no bar\n\n",
                              "Cannot get to real pci data table from mem on ", "Giving up.\n\nfile:/text.ko\n",
                              "\n/broken.ko.xz: compressed, and cannot be expanded; passed over.\n"}) {
    EXPECT_THAT(result.errors, HasSubstr(message));
  }
  // A module that cannot be expanded is reported once, and not a second time as an unreadable
  // object.
  EXPECT_THAT(result.errors, Not(HasSubstr("file:/broken.ko.xz")));
}

TEST_F(DriverMatch, ReadsMachineAndKernelFromTheRepositoryAndTellsFailureFromEmptiness) {
  // The machine is given as "7x" but read as 7, as the last message here shows. No module list is
  // passed, so the modules must come from the repository.
  const std::string kernel = std::to_string(file("/boot/vmlinuz-6.1", "kernel"));
  const auto run = [&] {
    return runProgram({"drivermatch", "-d", databasePath, "--machine", "7x", "--kernel", kernel});
  };
  EXPECT_EQ(run().status, 0);
  EXPECT_THAT(run().errors, HasSubstr(": no appropriate modules for kernel " + kernel + " from repository\n"));

  addModule("e1000", {.vendor = 0x8086, .device = 0x100e});
  sql("INSERT INTO devices(machine, vendor, device) VALUES(7, 0x8086, 0x100e)");
  EXPECT_EQ(run().output, "e1000 ");

  // A query that fails must give status 1, unlike the run above that merely found no modules and
  // gave 0.
  sql("ALTER TABLE dentries RENAME TO lost");
  EXPECT_EQ(run().status, 1);
  sql("DROP TABLE devices");
  EXPECT_EQ(run().status, 1);
  EXPECT_THAT(run().errors, HasSubstr(": failed to get devices for machine 7: (reason: "));
}

TEST_F(DriverMatch, RefusesBadCommandLines) {
  // An option and its value form one word here. "-p/" names a directory, which can be opened but
  // not read, hence a message other than that for the absent file.
  const std::pair<std::string, std::string> cases[] = {
      {"-v", ": bad machine ID0\n"},
      {"-n1", ": bad kernel ID0\n"},
      {"-kx7", ": bad kernel argument x7\ndrivermatch [-v] --kernel"},
      {"word", ": extra arguments improper.\ndrivermatch [-v] --kernel"},
      {"-x", "\ndrivermatch [-v] --kernel"},
      {"-p/absent", ": Unable to find pci-ids file /absent\n"},
      {"-p/", ": Unable to read pci-ids file /\n"},
  };
  for (const auto& [word, message] : cases) {
    const Captured result = runProgram({"drivermatch", "-d", databasePath, word});
    EXPECT_EQ(result.status, 1) << word;
    EXPECT_THAT(result.errors, HasSubstr(message));
  }
}

}  // namespace
