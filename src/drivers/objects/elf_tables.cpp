#include "drivers/objects/elf_tables.h"

#include <elf.h>

#include <algorithm>

#include "common/options/tool.h"

namespace {

struct Place {
  unsigned offset;
  unsigned width;
};

template <class Record>
struct Field {
  std::uint64_t Record::*member;
  Place in32;
  Place in64;
};

struct RawRelocation {
  std::uint64_t r_offset = 0;
  std::uint64_t r_info = 0;
};

// clang-format off
constexpr Field<ObjectHeader> kHeaderFields[] = {
    {&ObjectHeader::e_type,        {16, 2}, {16, 2}},
    {&ObjectHeader::e_machine,     {18, 2}, {18, 2}},
    {&ObjectHeader::e_version,     {20, 4}, {20, 4}},
    {&ObjectHeader::e_entry,       {24, 4}, {24, 8}},
    {&ObjectHeader::e_phoff,       {28, 4}, {32, 8}},
    {&ObjectHeader::e_shoff,       {32, 4}, {40, 8}},
    {&ObjectHeader::e_flags,       {36, 4}, {48, 4}},
    {&ObjectHeader::e_ehsize,      {40, 2}, {52, 2}},
    {&ObjectHeader::e_phentsize,   {42, 2}, {54, 2}},
    {&ObjectHeader::e_phnum,       {44, 2}, {56, 2}},
    {&ObjectHeader::e_shentsize,   {46, 2}, {58, 2}},
    {&ObjectHeader::e_shnum,       {48, 2}, {60, 2}},
    {&ObjectHeader::e_shstrndx,    {50, 2}, {62, 2}},
};
constexpr Field<SectionHeader> kSectionFields[] = {
    {&SectionHeader::sh_name,      { 0, 4}, { 0, 4}},
    {&SectionHeader::sh_type,      { 4, 4}, { 4, 4}},
    {&SectionHeader::sh_flags,     { 8, 4}, { 8, 8}},
    {&SectionHeader::sh_addr,      {12, 4}, {16, 8}},
    {&SectionHeader::sh_offset,    {16, 4}, {24, 8}},
    {&SectionHeader::sh_size,      {20, 4}, {32, 8}},
    {&SectionHeader::sh_link,      {24, 4}, {40, 4}},
    {&SectionHeader::sh_info,      {28, 4}, {44, 4}},
    {&SectionHeader::sh_addralign, {32, 4}, {48, 8}},
    {&SectionHeader::sh_entsize,   {36, 4}, {56, 8}},
};
constexpr Field<ProgramHeader> kProgramFields[] = {
    {&ProgramHeader::p_type,       { 0, 4}, { 0, 4}},
    {&ProgramHeader::p_flags,      {24, 4}, { 4, 4}},
    {&ProgramHeader::p_offset,     { 4, 4}, { 8, 8}},
    {&ProgramHeader::p_vaddr,      { 8, 4}, {16, 8}},
    {&ProgramHeader::p_paddr,      {12, 4}, {24, 8}},
    {&ProgramHeader::p_filesz,     {16, 4}, {32, 8}},
    {&ProgramHeader::p_memsz,      {20, 4}, {40, 8}},
    {&ProgramHeader::p_align,      {28, 4}, {48, 8}},
};
constexpr Field<DynamicEntry> kDynamicFields[] = {
    {&DynamicEntry::tag,           { 0, 4}, { 0, 8}},
    {&DynamicEntry::value,         { 4, 4}, { 8, 8}},
};
constexpr Field<SymbolEntry> kSymbolFields[] = {
    {&SymbolEntry::st_name,        { 0, 4}, { 0, 4}},
    {&SymbolEntry::st_value,       { 4, 4}, { 8, 8}},
    {&SymbolEntry::st_size,        { 8, 4}, {16, 8}},
    {&SymbolEntry::st_info,        {12, 1}, { 4, 1}},
    {&SymbolEntry::st_shndx,       {14, 2}, { 6, 2}},
};
constexpr Field<RawRelocation> kRelocationFields[] = {
    {&RawRelocation::r_offset,     { 0, 4}, { 0, 8}},
    {&RawRelocation::r_info,       { 4, 4}, { 8, 8}},
};
constexpr Field<PciEntry> kPciFields[] = {
    {&PciEntry::vendor,            { 0, 4}, { 0, 4}},
    {&PciEntry::device,            { 4, 4}, { 4, 4}},
};
// clang-format on

/// False if the bytes end before one of the fields.
bool decode(ByteView bytes, bool is64, const auto& fields, auto& record) {
  return std::ranges::all_of(fields, [&](const auto& field) {
    const auto [offset, width] = is64 ? field.in64 : field.in32;
    if (!bytes.holds(offset, width)) return false;
    record.*field.member = bytes.number(offset, width);
    return true;
  });
}

template <class Record>
bool decodeTable(const ElfTable& table, const auto& fields, std::vector<Record>& records) {
  if (!table.bytes.table(0, table.count, table.stride)) return false;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    Record record;
    if (!decode(table.bytes.at(i * table.stride, table.stride), table.is64, fields, record)) return false;
    records.push_back(record);
  }
  return true;
}

bool isWorthKeeping(const SymbolEntry& symbol) {
  if (symbol.binding() != STB_LOCAL && symbol.binding() != STB_GLOBAL) return false;
  const auto type = ELF64_ST_TYPE(symbol.st_info);
  return symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS || (type != STT_SECTION && type != STT_FILE);
}

}  // namespace

SodepsStatus readElfHeader(ByteView bytes, ObjectHeader& header) {
  header = {};
  if (bytes.size() < sizeof(Elf32_Ehdr)) return SODEPS_BAD_HEADER;
  if (!bytes.hasAt(0, kElfMagic)) return SODEPS_NOT_ELF;
  header.is64 = bytes.u8(EI_CLASS) == ELFCLASS64;
  if (!decode(bytes, header.is64, kHeaderFields, header)) return SODEPS_BAD_HEADER;
  if (header.e_type == ET_EXEC) header.kind = ObjectKind::Executable;
  if (header.e_type == ET_DYN) header.kind = ObjectKind::SharedObject;
  return header.e_shnum == 0 ? SODEPS_BAD_SECTION_COUNT : SODEPS_OK;
}

SodepsStatus readElfSections(const ElfTable& table, std::vector<SectionHeader>& sections) {
  return decodeTable(table, kSectionFields, sections) ? SODEPS_OK : SODEPS_BAD_SECTION_TABLE;
}

SodepsStatus readElfProgramHeaders(const ElfTable& table, std::vector<ProgramHeader>& programHeaders) {
  return decodeTable(table, kProgramFields, programHeaders) ? SODEPS_OK : SODEPS_BAD_PROGRAM_TABLE;
}

SodepsStatus readElfDynamic(const ElfTable& table, std::vector<DynamicEntry>& entries) {
  return decodeTable(table, kDynamicFields, entries) ? SODEPS_OK : SODEPS_BAD_DYNAMIC_TABLE;
}

SodepsStatus readPciEntries(const ElfTable& table, std::vector<PciEntry>& entries) {
  return decodeTable(table, kPciFields, entries) ? SODEPS_OK : SODEPS_BAD_PCI_TABLE;
}

SodepsStatus readElfSymbols(const ElfTable& table, std::vector<SymbolEntry>& symbols) {
  std::vector<SymbolEntry> all;
  if (!decodeTable(table, kSymbolFields, all)) return SODEPS_BAD_SYMBOL_TABLE;
  for (std::uint64_t index = 0; SymbolEntry & symbol : all) {
    symbol.index = index++;
    if (!isWorthKeeping(symbol)) continue;
    tool::trace(3, "Loading symbol entry ", symbol.index, ": strindex = ", symbol.st_name,
                ", section = ", symbol.st_shndx, ", addr = ", symbol.st_value, ", size = ", symbol.st_size, " def? ",
                symbol.defined());
    symbols.push_back(symbol);
  }
  return SODEPS_OK;
}

SodepsStatus readElfRelocations(const ElfTable& table, std::vector<RelocationEntry>& relocations) {
  std::vector<RawRelocation> all;
  if (!decodeTable(table, kRelocationFields, all)) return SODEPS_BAD_RELOCATION_TABLE;
  for (std::uint64_t index = 0; const auto& [offset, info] : all) {
    const std::uint64_t symbol = table.is64 ? ELF64_R_SYM(info) : ELF32_R_SYM(info);
    tool::trace(3, "Loading relocation entry ", index++, ": symndx = ", symbol, ", addr = ", offset);
    relocations.push_back({offset, symbol, table.is64 ? ELF64_R_TYPE(info) : ELF32_R_TYPE(info)});
  }
  return SODEPS_OK;
}
