// The records of ELF and PE objects, and the engine's status codes.
//
// Numbers are 64 bits wide whatever their width in the file, so that one set of records serves every class of object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// The numbers appear in messages, so they are fixed.
enum SodepsStatus {
  SODEPS_OK = 0,
  SODEPS_OPEN_FAILED = -2,
  SODEPS_SHORT_DATA = -3,
  SODEPS_BAD_HEADER = -4,
  SODEPS_BAD_SECTION_TABLE = -5,
  SODEPS_BAD_PROGRAM_TABLE = -6,
  SODEPS_BAD_DYNAMIC_TABLE = -7,
  SODEPS_NOT_ELF = -8,
  SODEPS_BAD_SECTION_NAMES = -9,
  SODEPS_NO_DYNAMIC = -10,
  SODEPS_BAD_DYNAMIC_ENTSIZE = -11,
  SODEPS_BAD_SECTION_COUNT = -15,
  SODEPS_BAD_DYNAMIC_STRINGS = -16,
  SODEPS_FILE_NOT_FOUND = -18,
  SODEPS_DATABASE_OPEN_FAILED = -19,
  SODEPS_HAVE_SYMLINK = -20,
  SODEPS_WRONG_FILE = -21,
  SODEPS_BAD_SYMBOL_TABLE = -22,
  SODEPS_BAD_SYMTAB_ENTSIZE = -23,
  SODEPS_NO_SYMTAB = -24,
  SODEPS_BAD_PCI_TABLE = -26,
  SODEPS_NO_PE_DIRECTORY = -31,
  SODEPS_BAD_RELOCATION_TABLE = -33,
  SODEPS_BAD_RELOC_ENTSIZE = -34,
  SODEPS_NO_RELOCATIONS = -35,
  SODEPS_NOT_EXPANDABLE = -36,
};

/// PE32 and PE32+ are apart, so that a 64-bit program is never given a 32-bit DLL of the same name.
enum ObjectAbi { kAbiUnknown = 0, kAbiElf32 = 1, kAbiElf64 = 2, kAbiPe = 3, kAbiPe64 = 4 };

inline bool isPe(ObjectAbi abi) { return abi == kAbiPe || abi == kAbiPe64; }

enum class ObjectKind { Executable = 1, SharedObject = 2, Other = 3 };

struct SectionHeader {
  /// Only a PE section has its name here.
  std::string name = {};
  std::uint64_t sh_name = 0;
  std::uint64_t sh_type = 0;
  std::uint64_t sh_flags = 0;
  std::uint64_t sh_addr = 0;
  std::uint64_t sh_offset = 0;
  std::uint64_t sh_size = 0;
  std::uint64_t sh_link = 0;
  std::uint64_t sh_info = 0;
  std::uint64_t sh_addralign = 0;
  std::uint64_t sh_entsize = 0;
};

struct ProgramHeader {
  std::uint64_t p_type = 0;
  std::uint64_t p_flags = 0;
  std::uint64_t p_offset = 0;
  std::uint64_t p_vaddr = 0;
  std::uint64_t p_paddr = 0;
  std::uint64_t p_filesz = 0;
  std::uint64_t p_memsz = 0;
  std::uint64_t p_align = 0;
};

struct DynamicEntry {
  std::uint64_t tag = 0;
  std::uint64_t value = 0;
};

struct SymbolEntry {
  std::uint64_t st_name = 0;
  std::uint64_t st_value = 0;
  std::uint64_t st_size = 0;
  std::uint64_t st_info = 0;
  std::uint64_t st_shndx = 0;
  /// The position in the symbol table.
  std::uint64_t index = 0;

  bool defined() const { return st_shndx != 0; }
  int binding() const { return static_cast<int>(st_info >> 4); }
};

struct RelocationEntry {
  std::uint64_t offset = 0;
  std::uint64_t symbolIndex = 0;
  std::uint64_t type = 0;
};

struct PciEntry {
  std::uint64_t vendor = 0;
  std::uint64_t device = 0;
};

struct DataDirectory {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
};

/// A PE object has only a kind, a section table and data directories.
struct ObjectHeader {
  ObjectKind kind = ObjectKind::Other;
  bool is64 = false;
  std::uint64_t e_type = 0;
  std::uint64_t e_machine = 0;
  std::uint64_t e_version = 0;
  std::uint64_t e_entry = 0;
  std::uint64_t e_phoff = 0;
  std::uint64_t e_shoff = 0;
  std::uint64_t e_flags = 0;
  std::uint64_t e_ehsize = 0;
  std::uint64_t e_phentsize = 0;
  std::uint64_t e_phnum = 0;
  std::uint64_t e_shentsize = 0;
  std::uint64_t e_shnum = 0;
  std::uint64_t e_shstrndx = 0;
  std::vector<ProgramHeader> programHeaders;
  std::vector<SectionHeader> sections;
  std::vector<DataDirectory> dataDirectories;
};

struct SymbolInfo {
  std::string name;
  bool defined = false;
  int binding = -1;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint64_t sectionIndex = 0;
  std::uint64_t symbolIndex = 0;
};
