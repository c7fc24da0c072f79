/*
 * Makes ELF objects and PE libraries as strings of bytes, for tests that need any word size and
 * byte order. Bytes appends numbers in the chosen order; buildModule and buildLibrary use it to
 * fill sections, and buildElf puts these behind the headers from offset 1024 on, with the section
 * table at the very end. buildDll writes its headers at fixed offsets instead. Sections refer to
 * each other by number, so the order in which they are handed to buildElf matters.
 */
#include "drivers/object_builder.h"

#include <algorithm>

namespace {

/// The engine does not examine shorter objects.
constexpr std::size_t kContentsStart = 1024;

struct Bytes {
  ElfClass elfClass;
  std::string data = {};

  // Writes the lowest width bytes of the value: put(4, 0x100e) gives 0e 10 00 00, or 00 00 10 0e
  // if big-endian.
  Bytes& put(unsigned width, std::uint64_t value) {
    for (unsigned i = 0; i < width; ++i)
      data += static_cast<char>(value >> 8 * (elfClass.bigEndian ? width - 1 - i : i));
    return *this;
  }
  Bytes& word(std::uint64_t value) { return put(elfClass.is64 ? 8 : 4, value); }
  // Fills with zeros, but also cuts off what lies beyond size, so a caller must not have written
  // more than that.
  Bytes& padTo(std::size_t size) {
    data.resize(size);
    return *this;
  }
  Bytes& text(const std::string& bytes) {
    data += bytes;
    return *this;
  }
};

std::size_t addString(std::string& table, const std::string& text) {
  table += text + '\0';
  // Gives the offset at which the text starts. Adding "ids" to a table of one byte makes 5 bytes,
  // and 5 - 3 - 1 = 1.
  return table.size() - text.size() - 1;
}

struct Section {
  unsigned type;
  std::string data;
  unsigned link = 0;
  unsigned info = 0;
  unsigned entrySize = 0;
};

/// Section numbers begin at 1. The first section lies at kContentsStart.
std::string buildElf(ElfClass elfClass, unsigned type, const std::vector<Section>& sections,
                     std::size_t interpreterSize = 0) {
  const unsigned headerSize = elfClass.is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  const unsigned sectionSize = elfClass.is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  const unsigned segmentSize = elfClass.is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  std::string contents;
  Bytes table{elfClass};
  // Entry 0 of a section table is reserved and stays zero.
  table.padTo(sectionSize);
  for (const Section& section : sections) {
    // The offset is taken from contents before this section's data is added. Names are all 0, as
    // there is no table of section names.
    table.put(4, 0)
        .put(4, section.type)
        .word(0)
        .word(0)
        .word(kContentsStart + contents.size())
        .word(section.data.size());
    table.put(4, section.link).put(4, section.info).word(1).word(section.entrySize);
    contents += section.data;
  }
  Bytes file{elfClass};
  // A bool adds 0 or 1, which gives class 1 or 2 and byte order 1 or 2.
  file.text(ELFMAG).put(1, 1 + elfClass.is64).put(1, 1 + elfClass.bigEndian).put(1, EV_CURRENT).padTo(EI_NIDENT);
  file.put(2, type).put(2, EM_386).put(4, EV_CURRENT).word(0).word(headerSize).word(kContentsStart + contents.size());
  file.put(4, 0).put(2, headerSize).put(2, segmentSize).put(2, interpreterSize > 0);
  file.put(2, sectionSize).put(2, sections.size() + 1).put(2, 0);
  file.word(PT_INTERP).word(kContentsStart).word(0).word(0).word(interpreterSize);
  // In the 64-bit layout the type takes only 4 bytes and the flags follow it. A big-endian word
  // would put the type into the second half, so these 8 bytes are written again as two fields.
  if (elfClass.is64) file.data.replace(headerSize, 8, Bytes{elfClass}.put(4, PT_INTERP).put(4, 0).data);
  return file.padTo(kContentsStart).text(contents).text(table.data).data;
}

}  // namespace

std::string buildModule(ElfClass elfClass, const ModuleRecipe& recipe) {
  // The numbers follow the order of the sections passed to buildElf at the end.
  enum { kData = 1, kSymbols, kStrings };
  const unsigned word = elfClass.is64 ? 8 : 4;
  // Two entries: the device and one of zeros that ends the table. Each has 24 bytes of ids, a word
  // and, if newer, another word; that makes 56 bytes for the older 32-bit form and 80 for the
  // newer 64-bit one.
  const unsigned tableSize = 2 * (24 + word + (recipe.newerEntries ? word : 0));
  const unsigned tableAt = recipe.tableFirst ? 0 : 16;
  const unsigned pointerAt = recipe.tableFirst ? tableSize : 0;
  const unsigned symbolSize = elfClass.is64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);

  std::string strings(1, '\0');
  Bytes symbols{elfClass};
  symbols.padTo(symbolSize);
  const auto addSymbol = [&](const std::string& name, int binding, int section, unsigned value = 4, unsigned size = 1,
                             int type = STT_OBJECT) {
    symbols.put(4, addString(strings, name));
    // A 32-bit symbol has value and size right after the name, a 64-bit one at its end.
    if (!elfClass.is64) symbols.word(value).word(size);
    symbols.put(1, ELF32_ST_INFO(binding, type)).put(1, 0).put(2, section);
    if (elfClass.is64) symbols.word(value).word(size);
  };
  const auto naming = recipe.naming;
  const bool pointed = naming == ModuleRecipe::kRelocatedPointer || naming == ModuleRecipe::kStoredPointer;
  // The table must be symbol 1, which the relocation names.
  if (recipe.vendor != 0) {
    addSymbol(naming == ModuleRecipe::kTableSymbol ? "__mod_pci_device_table" : "ids", STB_LOCAL, kData, tableAt,
              tableSize);
  }
  if (naming == ModuleRecipe::kNamedTable)
    addSymbol("__mod_pci__ids_device_table", STB_GLOBAL, kData, tableAt, tableSize);
  if (pointed) {
    addSymbol("__module_pci_device_table", STB_LOCAL, kData, pointerAt, recipe.pointerSize ? recipe.pointerSize : word);
  }
  addSymbol("a.c", STB_LOCAL, SHN_ABS, 0, 0, STT_FILE);
  for (const auto& name : recipe.locals) addSymbol(name, STB_LOCAL, kData);
  for (const auto& name : recipe.defines) addSymbol(name, STB_GLOBAL, kData);
  for (const auto& name : recipe.uses) addSymbol(name, STB_GLOBAL, SHN_UNDEF);

  const bool relocated = naming == ModuleRecipe::kRelocatedPointer;
  // The section must hold the table and the pointer, whichever comes last: in 64 bits max(16 + 64,
  // 0 + 8) = 80, or with the table first max(64, 64 + 8) = 72.
  std::string data(std::max(tableAt + tableSize, pointerAt + word), '\0');
  data.replace(tableAt, 8, Bytes{elfClass}.put(4, recipe.vendor).put(4, recipe.device).data);
  // For a relocated pointer the place holds 0 and the relocation names symbol 1, whose value is
  // the table's offset. A reader that ignores relocations would see 0.
  data.replace(pointerAt, word, Bytes{elfClass}.word(relocated ? 0 : tableAt).data);
  Bytes relocations{elfClass};
  if (relocated) relocations.word(pointerAt).word(elfClass.is64 ? ELF64_R_INFO(1, 1) : ELF32_R_INFO(1, 1));
  return buildElf(elfClass, ET_REL,
                  {{SHT_PROGBITS, data},
                   {SHT_SYMTAB, symbols.data, kStrings, 0, symbolSize},
                   {SHT_STRTAB, strings},
                   {SHT_REL, relocations.data, kSymbols, kData, 2 * word}});
}

std::string buildLibrary(ElfClass elfClass, const LibraryRecipe& recipe) {
  // The interpreter comes first because buildElf's program header points to the start of the first
  // section. Its size is passed without the closing zero.
  std::string strings = recipe.interpreter + '\0';
  Bytes dynamic{elfClass};
  for (const auto& name : recipe.needed) dynamic.word(DT_NEEDED).word(addString(strings, name));
  if (!recipe.rpath.empty()) dynamic.word(DT_RPATH).word(addString(strings, recipe.rpath));
  if (!recipe.runpath.empty()) dynamic.word(DT_RUNPATH).word(addString(strings, recipe.runpath));
  return buildElf(elfClass, ET_DYN,
                  {{SHT_STRTAB, strings}, {SHT_DYNAMIC, dynamic.data, 1, 0, elfClass.is64 ? 16u : 8u}},
                  recipe.interpreter.size());
}

std::string buildDll(const std::vector<std::string>& imports, const std::vector<std::string>& delayed, bool pe32Plus) {
  // Addresses from 0x1000 on map to file offset 1024, so the names at 0x10C8 lie at 1224. An
  // import entry takes 20 bytes and a delayed one 32, so there is room for four and two of them
  // with a zero entry behind.
  constexpr unsigned kPeAt = 64, kAddress = 0x1000, kDelayedAt = 100, kNamesAt = 200;
  const unsigned directories = kPeAt + (pe32Plus ? 136 : 120);
  std::string names;
  Bytes section{{}};
  for (const auto& name : imports)
    section.put(4, 0).put(8, 0).put(4, kAddress + kNamesAt + addString(names, name)).put(4, 0);
  section.padTo(kDelayedAt);
  for (const auto& name : delayed)
    section.put(4, 0).put(4, kAddress + kNamesAt + addString(names, name)).text(std::string(24, '\0'));
  section.padTo(kNamesAt).text(names);

  Bytes file{{}};
  file.text("MZ").padTo(24).put(2, 0x40).padTo(60).put(4, kPeAt).text("PE").put(2, 0).put(2, 0x14c).put(2, 1);
  file.padTo(kPeAt + 22).put(2, 0x2002).put(2, pe32Plus ? 0x20B : 0x10B).padTo(directories - 4).put(4, 16);
  // Directory 1 is the import table and 13 the delay-load table, 8 bytes each. The section header
  // follows the sixteen directories, and its address field is 12 bytes in.
  file.padTo(directories + 1 * 8).put(4, kAddress).put(4, kDelayedAt);
  file.padTo(directories + 13 * 8).put(4, kAddress + kDelayedAt).put(4, kNamesAt - kDelayedAt);
  file.padTo(directories + 16 * 8 + 12).put(4, kAddress).put(4, section.data.size()).put(4, kContentsStart);
  return file.padTo(kContentsStart).text(section.data).data;
}
