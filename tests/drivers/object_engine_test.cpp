/*
 * Checks how the object engine finds what a program or library needs, from the sodeps program down
 * to single functions. The Sodeps tests store objects in a repository tree, run the program and
 * compare the paths it prints. The ObjectEngine and ObjectReaders tests call the engine directly
 * through an ObjectContext, which holds the file's identity, its search settings and the results.
 * The last tests feed it packed, cut and altered bytes, where an orderly error is what counts.
 */
#include <gmock/gmock.h>

#include "common/text.h"
#include "drivers/drivermatch/pci_table.h"
#include "drivers/object_builder.h"
#include "drivers/objects/compressed.h"
#include "drivers/objects/dso_closure.h"
#include "drivers/objects/object_readers.h"
#include "libqmrepo/libqmrepo.h"
#include "support/programs.h"
#include "support/stored_tree.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr ElfClass k32{.is64 = false};
constexpr ElfClass k64{.is64 = true};

class Sodeps : public StoredTreeTest {
 protected:
  /// The paths that sodeps prints for an object, each checked to come with its dentry.
  std::vector<std::string> needsOf(const std::string& object, std::string_view directories) {
    writeFile(folder / "libdirs", directories);
    // The number makes a new path for each call, so messages of a second call in the same test
    // speak of /opt/program2.
    const std::string path = text::cat("/opt/program", ++count);
    writeFile(folder / "list", text::cat(path, " 0 ", file(path, object), '\n'));
    const Captured result = runProgram(
        {"sodeps", "-d", databasePath, "-t", "-s", "-a", "x86_64", "-c", folder / "libdirs", "-i", folder / "list"});
    EXPECT_EQ(result.status, 0);
    errors = result.errors;
    std::vector<std::string> paths;
    for (const std::string& line : text::words(result.output, "\n")) {
      const auto fields = text::split(line, ' ');
      // A line is a path, a blank and a number; the number must lead back to the same path in the
      // repository. at() throws if it is missing.
      EXPECT_EQ(sql("SELECT pathname FROM dentries WHERE FileId = " + fields.at(1)), fields[0]);
      paths.push_back(fields[0]);
    }
    return paths;
  }

  std::string errors;
  int count = 0;
};

TEST_F(Sodeps, NamesTheLoaderAndEveryLinkOnTheWay) {
  link("/lib", "usr/lib");
  link("/lib64", "/usr/lib64");
  link("/usr/lib64/ld.so", "../../lib/ld-2.so");
  file("/usr/lib/ld-2.so", buildLibrary(k64));
  link("/usr/lib/liba.so", "../share/./liba.so.1");
  file("/usr/share/liba.so.1", buildLibrary(k64, {.needed = {"libb.so"}}));
  file("/usr/lib/libb.so", buildLibrary(k64, {.needed = {"liba.so"}}));
  // Links are listed before their targets, and /lib just once although several paths go through
  // it. The program's own needs and its loader come before libb.so, which only liba.so needs. The
  // two libraries need each other, yet each appears once.
  EXPECT_THAT(needsOf(buildLibrary(k64, {.needed = {"liba.so"}, .interpreter = "/lib64/ld.so"}), "# first\n  /lib/\n"),
              ElementsAre("/lib", "/usr/lib/liba.so", "/usr/share/liba.so.1", "/lib64", "/usr/lib64/ld.so",
                          "/usr/lib/ld-2.so", "/usr/lib/libb.so"));
  EXPECT_EQ(errors, "");
}

TEST_F(Sodeps, PassesOverOtherAbisAndCirclesAndSearchesTheRpathLast) {
  file("/a/libx.so", buildLibrary(k64));
  file("/b/libx.so", buildLibrary({.is64 = false, .bigEndian = true}));
  file("/c/libx.so", buildLibrary(k32));
  file("/private/libx.so", buildLibrary(k32));
  file("/private/liby.so", buildLibrary(k32));
  link("/a/circle.so", "circle.so");
  // /a has a 64-bit libx.so and /b a big-endian one, so the first that fits is in /c. The one in
  // /private would fit too but comes later, as the rpath is searched after the configured
  // directories. Its empty parts are ignored.
  EXPECT_THAT(needsOf(buildLibrary(k32, {.needed = {"libx.so", "circle.so", "liby.so"}, .rpath = ":/private:"}),
                      "/a\n/b\n/c\n"),
              ElementsAre("/c/libx.so", "/private/liby.so"));
  EXPECT_THAT(errors, HasSubstr(": cannot find circle.so, which /opt/program1 needs\n"));
}

// As the loader has it: DT_RUNPATH serves only its object's needs, and $ORIGIN is the directory of the object that
// names it.
TEST_F(Sodeps, SearchesRunpathsAfterTheConfiguredDirectoriesAndReadsTheOriginOfEachObject) {
  file("/conf/liba.so", buildLibrary(k64));
  file("/lib/liba.so", buildLibrary(k64));
  file("/lib/libb.so", buildLibrary(k64));
  file("/runpath/libc.so", buildLibrary(k64, {.needed = {"libd.so", "libe.so"}, .rpath = "${ORIGIN}/private"}));
  file("/runpath/libd.so", buildLibrary(k64));
  file("/runpath/private/libe.so", buildLibrary(k64));
  // For /opt/program1 the origin is /opt, so $ORIGIN/../lib is /lib; there libb.so is found, while
  // liba.so comes from /conf, which is searched earlier. libc.so finds libe.so below its own
  // directory, but not libd.so right beside it: only the program's runpath names /runpath.
  EXPECT_THAT(
      needsOf(buildLibrary(k64, {.needed = {"liba.so", "libb.so", "libc.so"}, .runpath = "$ORIGIN/../lib:/runpath"}),
              "/conf\n"),
      ElementsAre("/conf/liba.so", "/lib/libb.so", "/runpath/libc.so", "/runpath/private/libe.so"));
  EXPECT_THAT(errors, HasSubstr(": cannot find libd.so, which /runpath/libc.so needs\n"));
}

TEST_F(Sodeps, LooksBesideALibraryListedByItselfButNotBesideAProgram) {
  file("/opt/libshared.so", buildLibrary(k64));
  file("/ld.so", buildLibrary(k64));
  // Without an interpreter the object counts as a library, and its own directory /opt is searched.
  // The second one names /ld.so, counts as a program and does not find the same file.
  EXPECT_THAT(needsOf(buildLibrary(k64, {.needed = {"libshared.so"}}), "/conf\n"), ElementsAre("/opt/libshared.so"));
  EXPECT_EQ(errors, "");
  EXPECT_THAT(needsOf(buildLibrary(k64, {.needed = {"libshared.so"}, .interpreter = "/ld.so"}), "/conf\n"),
              ElementsAre("/ld.so"));
  EXPECT_THAT(errors, HasSubstr(": cannot find libshared.so, which /opt/program2 needs\n"));
}

TEST_F(Sodeps, FollowsImportsAndDelayedImportsInLowerCase) {
  file("/system32/kernel32.dll", buildDll({"NTDLL.dll"}));
  file("/system32/ntdll.dll", buildDll());
  file("/system32/late.dll", buildDll());
  // File names are stored in lower case, so the names in the DLLs must be lowered before the
  // search. kernel32 is both imported and delayed but listed once.
  EXPECT_THAT(needsOf(buildDll({"KERNEL32.dll"}, {"kernel32.DLL", "Late.dll"}), "/system32\n"),
              ElementsAre("/system32/kernel32.dll", "/system32/late.dll", "/system32/ntdll.dll"));
}

TEST_F(Sodeps, GivesPe32PlusProgramsOnlyPe32PlusDlls) {
  file("/system32/kernel32.dll", buildDll());
  file("/system64/kernel32.dll", buildDll({"NTDLL.dll"}, {}, true));
  file("/system64/ntdll.dll", buildDll({}, {}, true));
  // /system32 is searched first, yet its kernel32.dll is a PE32 file and has to be passed over.
  EXPECT_THAT(needsOf(buildDll({"KERNEL32.dll"}, {}, true), "/system32\n/system64\n"),
              ElementsAre("/system64/kernel32.dll", "/system64/ntdll.dll"));
  EXPECT_EQ(errors, "");
}

// Every Debian kernel image is a PE32+ program, so that firmware can start it.
TEST_F(Sodeps, FindsNothingToAddToDebiansKernelAndSaysNothing) {
  EXPECT_THAT(needsOf(readFile(debianKernel().image), "/lib\n"), ElementsAre());
  EXPECT_EQ(errors, "");
}

using ObjectEngine = StoredTreeTest;

TEST_F(ObjectEngine, ReadsRangesAcrossFragmentsAndOnlyOfTheExpectedFile) {
  constexpr std::uint64_t kChunk = getInodeChunksize();
  // The file is exactly three chunks long, and "seam" has two bytes on either side of the end of
  // the second chunk.
  const int dentry = file("/big", std::string(2 * kChunk - 2, '.') + "seam" + std::string(kChunk - 2, '.'));
  ObjectContext context(dentry, "/big", repo);
  ByteView range;
  ASSERT_EQ(readObjectRange(context, 2 * kChunk - 2, 4, range), SODEPS_OK);
  EXPECT_EQ(range.bytes(), "seam");
  EXPECT_EQ(readObjectRange(context, 3 * kChunk - 1, 2, range), SODEPS_SHORT_DATA);
  // The sum of offset and length would wrap to 1, so a check that adds them would let this range
  // through.
  EXPECT_EQ(readObjectRange(context, UINT64_MAX, 2, range), SODEPS_SHORT_DATA);
  // The number is right but the path is not the one stored with it, so the engine must refuse to
  // read.
  ObjectContext mistaken(dentry, "/bog", repo);
  EXPECT_EQ(readObjectRange(mistaken, 0, 1, range), SODEPS_WRONG_FILE);
}

TEST_F(ObjectEngine, FindsLibrariesOnTheFileSystemWithoutARepository) {
  writeFile(folder / "program", buildLibrary(k64, {.needed = {"liba.so", "text.so"}}));
  writeFile(folder / "liba.so.1", buildLibrary(k64));
  writeFile(folder / "text.so", "INPUT(liba.so)");
  std::filesystem::create_symlink("liba.so.1", folder / "liba.so");
  // A number of -1 and no repository make the engine read the file system. The empty configuration
  // file keeps the result independent of the machine's own settings.
  ObjectContext context(-1, folder / "program", nullptr);
  context.fo_config_path = "/dev/null";
  context.fo_dso_dirs = {folder.path()};
  ASSERT_EQ(generate_dsos_list(context), SODEPS_OK);
  std::vector<std::string> paths;
  for (const DsoIdentity& identity : context.fo_identified) paths.push_back(identity.path);
  // text.so exists but is a linker script, not an object, so it appears under its bare name and
  // without a path.
  EXPECT_THAT(paths, ElementsAre(folder / "liba.so", folder / "liba.so.1", "text.so"));
}

TEST(CompressedObjects, ExpandWholeAndNeverBeyondTheirLimitOrTheirEnd) {
  const std::string module = buildModule(k64, {.vendor = 1, .device = 2});
  for (const std::vector<std::string>& packer :
       {std::vector<std::string>{"xz", "-c"}, {"zstd", "-c"}, kSkippableFrameAndZstd, {"gzip", "-c"}}) {
    const std::string tool = text::join(packer, " ");
    const Captured packed = capture({packer}, module);
    ASSERT_EQ(packed.status, 0) << tool;
    EXPECT_TRUE(isCompressed(ByteView(packed.output))) << tool;
    EXPECT_EQ(expanded(packed.output), module) << tool;
    // The limit is one byte less than the module needs. Going over it gives no result at all, not
    // a shortened one.
    EXPECT_EQ(expanded(packed.output, module.size() - 1), std::nullopt) << tool;
    for (std::size_t at = 0; at < packed.output.size(); ++at) {
      EXPECT_EQ(expanded(packed.output.substr(0, at)), std::nullopt) << tool << ' ' << at;
      // The result is not checked, since a changed byte may lie where it does not matter. The call
      // only has to return.
      expanded(std::string(packed.output).replace(at, 1, 1, '\x80'));
    }
  }
  EXPECT_FALSE(isCompressed(ByteView(module)));
}

TEST(ObjectReaders, AgreeWithTheSystemsRecordsOnARealProgram) {
  const std::string program = programPath("sodeps");
  const std::string bytes = readFile(program);
  // The path is made canonical so that the context names the file itself and not a link to it.
  ObjectContext context(-1, std::filesystem::canonical(program), nullptr);
  ObjectHeader header;
  ASSERT_EQ(readObjectHeader(context), SODEPS_OK);
  ASSERT_EQ(readSectionHeaders(context, header), SODEPS_OK);
  ASSERT_EQ(readProgramHeaders(context, header), SODEPS_OK);

  const auto& file = *reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  const auto ofFile = [](const auto& h) { return std::tie(h.e_machine, h.e_version, h.e_entry, h.e_ehsize); };
  EXPECT_EQ(ofFile(header), ofFile(file));
  // std::tie compares by reference, so the fields may differ in type between the engine's records
  // and those of elf.h.
  const auto ofSection = [](const auto& s) { return std::tie(s.sh_name, s.sh_flags, s.sh_addr, s.sh_addralign); };
  // Section 1 is taken because entry 0 is all zeros and would prove nothing.
  EXPECT_EQ(ofSection(header.sections.at(1)), ofSection(reinterpret_cast<const Elf64_Shdr*>(&bytes[file.e_shoff])[1]));
  const auto ofSegment = [](const auto& p) { return std::tie(p.p_flags, p.p_vaddr, p.p_memsz, p.p_align); };
  EXPECT_EQ(ofSegment(header.programHeaders.at(0)),
            ofSegment(*reinterpret_cast<const Elf64_Phdr*>(&bytes[file.e_phoff])));
}

/// Runs every reader over the bytes, and gives the status of the search for libraries.
SodepsStatus examine(const std::string& bytes) {
  ObjectContext context(-1, "/dev/null", nullptr);
  // The bytes are put in as an area already loaded at offset 0, so the readers find them there and
  // the path is only a name.
  context.fo_loaded_areas.push_back({0, bytes});
  ObjectHeader header;
  // Symbols and device tables are tried only after both headers could be read. The search for
  // libraries below runs in any case, which also covers the PE files.
  if (readObjectHeader(context) == SODEPS_OK && readSectionHeaders(context, header) == SODEPS_OK) {
    loadSymbols(context, header);
    drivesAnyOf(context, header, {{1, 2}});
  }
  return generate_dsos_list(context);
}

// It takes the sanitizers to see a stray read; without them this still catches crashes and exceptions.
TEST(DamagedObjects, GiveErrorsAndNeverACrash) {
  std::vector<std::string> objects = {buildDll({"a.dll"}, {"b.dll"}), buildDll({"a.dll"}, {"b.dll"}, true)};
  for (const ElfClass elfClass : {k32, k64, ElfClass{true, true}}) {
    objects.push_back(buildLibrary(elfClass, {{"liba.so"}, "/opt", "/ld.so"}));
    objects.push_back(buildModule(elfClass, {.vendor = 1, .device = 2, .naming = ModuleRecipe::kStoredPointer}));
    objects.push_back(buildModule(elfClass, {.vendor = 1, .device = 2, .naming = ModuleRecipe::kRelocatedPointer}));
    objects.push_back(
        buildModule(elfClass, {.vendor = 1, .device = 2, .naming = ModuleRecipe::kNamedTable, .newerEntries = true}));
  }
  // The many damaged objects cause many messages, which are caught here and dropped at the end.
  testing::internal::CaptureStderr();
  for (const std::string& object : objects) {
    EXPECT_EQ(examine(object), SODEPS_OK);
    for (std::size_t at = 0; at < object.size(); ++at) {
      const SodepsStatus cut = examine(object.substr(0, at));
      // An ELF object ends with its section table, so every cut loses part of it and must give an
      // error. A cut PE file may still pass.
      EXPECT_TRUE(cut != SODEPS_OK || object.starts_with("MZ")) << at;
      // Each is written over every position in turn. Near the end, the eight bytes replace the
      // fewer that are left and make the object longer.
      for (const std::string& damage :
           {std::string(1, '\0'), std::string(1, '\3'), std::string(1, '\x80'), std::string(8, '\xff')}) {
        examine(std::string(object).replace(at, damage.size(), damage));
      }
    }
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
