// Decoders of the ELF header and tables, for either class and, through the view, either byte order.
//
// The table decoders take the bytes of a table, its number of entries and their distance, and append to a list. A
// table that does not fit its bytes, or whose entries are smaller than the format's, is refused whole.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/byte_view.h"
#include "drivers/objects/object_formats.h"

inline constexpr std::string_view kElfMagic = "\177ELF";

struct ElfTable {
  ByteView bytes;
  std::uint64_t count;
  std::uint64_t stride;
  bool is64;
};

SodepsStatus readElfHeader(ByteView bytes, ObjectHeader& header);
SodepsStatus readElfSections(const ElfTable& table, std::vector<SectionHeader>& sections);
SodepsStatus readElfProgramHeaders(const ElfTable& table, std::vector<ProgramHeader>& programHeaders);
SodepsStatus readElfDynamic(const ElfTable& table, std::vector<DynamicEntry>& entries);
/// Leaves out weak symbols, and those that only stand for a section.
SodepsStatus readElfSymbols(const ElfTable& table, std::vector<SymbolEntry>& symbols);
SodepsStatus readElfRelocations(const ElfTable& table, std::vector<RelocationEntry>& relocations);
SodepsStatus readPciEntries(const ElfTable& table, std::vector<PciEntry>& entries);
