// Small ELF and PE objects, made byte by byte so that every class and byte order can be had on any machine.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ElfClass {
  bool is64 = true;
  bool bigEndian = false;
};

/// A kernel module with one PCI device in its table, if `vendor` is not 0.
struct ModuleRecipe {
  /// How the table is found: by its own name, by today's name made of the array's, or through a pointer to it.
  enum Naming { kTableSymbol, kNamedTable, kRelocatedPointer, kStoredPointer };

  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  Naming naming = kTableSymbol;
  std::vector<std::string> defines = {};
  std::vector<std::string> uses = {};
  std::vector<std::string> locals = {};
  /// The size of the pointer symbol, if not a word.
  unsigned pointerSize = 0;
  /// The table at address 0 of its section, where undefined symbols and that of the source file point too.
  bool tableFirst = false;
  /// Entries as kernels since 5.14 lay them out, with a further field at the end.
  bool newerEntries = false;
};

std::string buildModule(ElfClass elfClass, const ModuleRecipe& recipe);

struct LibraryRecipe {
  std::vector<std::string> needed = {};
  std::string rpath = {};
  std::string interpreter = {};
  std::string runpath = {};
};

std::string buildLibrary(ElfClass elfClass, const LibraryRecipe& recipe = {});

/// Packs its standard input with zstd behind a skippable frame, with which a zstd stream may begin.
inline const std::vector<std::string> kSkippableFrameAndZstd = {
    "sh", "-c", R"(printf '\137\052\115\030\003\000\000\000abc' && zstd -c)"};

/// A PE32 DLL, or a PE32+ one, with an import table and a delay-load table.
std::string buildDll(const std::vector<std::string>& imports = {}, const std::vector<std::string>& delayed = {},
                     bool pe32Plus = false);
