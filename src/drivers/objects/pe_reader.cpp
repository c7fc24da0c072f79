/*
 * Decodes the headers, section table and import directories of PE images. readPeHeader records
 * where the section table lies in the fields that ELF uses, so the caller can fetch it the same
 * way and pass it to readPeSections. listPeImports needs the results of both, since directories
 * and names are given as addresses relative to the image base (RVAs) and must be mapped through
 * the sections to file bytes. The names it finds pass through the context's duplicate set.
 */
#include "drivers/objects/pe_reader.h"

#include <algorithm>
#include <optional>

#include "common/options/tool.h"

namespace {

// The last four bytes of the DOS header, at 60, give the file offset of the PE signature.
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kLfanewAt = 60;

// The PE header, counted from its signature.
constexpr std::string_view kSignature("PE\0\0", 4);
// Offsets include the 4-byte signature. The section count follows the 2-byte machine field, so 4 +
// 2 = 6, and the optional header, which opens with its magic, starts after the 20-byte file
// header, at 24.
constexpr std::uint64_t kSectionCountAt = 6;
constexpr std::uint64_t kCharacteristicsAt = 22;
constexpr std::uint64_t kMagicAt = 24;
constexpr std::uint64_t kDirectorySize = 8;
constexpr std::uint64_t kMostDirectories = 30;

/// The two optional headers differ in where their data directories begin, because PE32+ widens some fields.
struct OptionalHeader {
  std::uint16_t magic;
  std::uint64_t directoryCountAt;
  std::uint64_t directoriesAt;
};
// The directory count lies 92 bytes into the PE32 optional header and 108 into the PE32+ one: 24 +
// 92 = 116 and 24 + 108 = 132. The directories follow the 4-byte count.
constexpr OptionalHeader kPe32{0x10B, 116, 120};
constexpr OptionalHeader kPe32Plus{0x20B, 132, 136};
constexpr std::uint16_t kIsExecutable = 0x0002;
constexpr std::uint16_t kIsDll = 0x2000;

constexpr std::uint64_t kSectionSize = 40;
constexpr std::uint64_t kNameSize = 8;
constexpr std::uint64_t kVirtualAddressAt = 12;
constexpr std::uint64_t kRawSizeAt = 16;
constexpr std::uint64_t kRawDataAt = 20;
constexpr std::uint64_t kSectionFlagsAt = 36;

// What differs between the import tables: the slot in the data directories, the size of one
// descriptor, and where in it the RVA of the DLL name stands.
struct ImportDirectory {
  std::size_t index;
  std::uint64_t entrySize;
  std::uint64_t nameAt;
};
constexpr ImportDirectory kImports{1, 20, 12};
constexpr ImportDirectory kDelayedImports{13, 32, 4};

/// A directory's table, inside the section that holds it.
struct DirectoryTable {
  const SectionHeader* section = nullptr;
  ByteView sectionBytes;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

// The range is half open: a section at 0x2000 with 0x400 bytes holds 0x23FF but not 0x2400.
// Subtracting only after the first comparison keeps the unsigned difference from wrapping. The
// size is the one stored in the file, so addresses without file bytes find no section.
const SectionHeader* findSectionForRva(std::uint64_t rva, const ObjectHeader& header) {
  const auto found = std::ranges::find_if(
      header.sections, [&](const SectionHeader& s) { return s.sh_addr <= rva && rva - s.sh_addr < s.sh_size; });
  return found == header.sections.end() ? nullptr : &*found;
}

SodepsStatus getPeDirectoryTable(ObjectContext& context, const ObjectHeader& header, const ImportDirectory& kind,
                                 DirectoryTable& table) {
  if (kind.index >= header.dataDirectories.size()) {
    tool::trace(2, "sodeps pe directory index  ", kind.index, "is not present in ", context.fo_path);
    return SODEPS_NO_PE_DIRECTORY;
  }
  const DataDirectory& directory = header.dataDirectories[kind.index];
  table.section = findSectionForRva(directory.address, header);
  if (!table.section) {
    tool::trace(2, "sodeps pe imports table not accessible , index ", kind.index, " in ", context.fo_path);
    return SODEPS_NO_PE_DIRECTORY;
  }
  // The start is relative to the section: a directory at 0x2010 in a section at 0x2000 starts at
  // 16. The count rounds down, so 60 bytes of 20-byte entries give 3.
  table.start = directory.address - table.section->sh_addr;
  table.count = directory.size / kind.entrySize;
  // The whole section is read, not just the table, because the names are taken from the same
  // bytes.
  const auto status = readObjectRange(context, table.section->sh_offset, table.section->sh_size, table.sectionBytes);
  if (status != SODEPS_OK) {
    tool::say("Cannot get to pe import tab. Giving up.( err: ", +status, ",  directory-index: ", kind.index, ") of ",
              context.fo_path);
  }
  return status;
}

void addPeImportName(ObjectContext& context, std::string_view name, std::vector<std::string>& needed) {
  // Windows ignores case in DLL names, so "KERNEL32.dll" and "kernel32.DLL" must become one entry.
  const std::string lower = text::lower(name);
  if (context.fo_dsos_duplicate_preventer.insert({context.fo_abi, lower}).second) needed.push_back(lower);
}

void listDirectory(ObjectContext& context, const ObjectHeader& header, const ImportDirectory& kind,
                   std::vector<std::string>& needed) {
  DirectoryTable table;
  if (getPeDirectoryTable(context, header, kind, table) != SODEPS_OK) return;
  for (std::uint64_t i = 0; i < table.count; ++i) {
    const auto entry = table.sectionBytes.slice(table.start + i * kind.entrySize, kind.entrySize);
    // A descriptor of zeros ends the table, and one that runs past the section is treated the same
    // way. The directory size is therefore only an upper limit.
    const std::uint64_t rva = entry ? entry->u32(kind.nameAt) : 0;
    if (rva == 0) return;
    const SectionHeader* home = findSectionForRva(rva, header);
    // The offset used below is valid in sectionBytes only if the name lies in the table's own
    // section.
    if (!home || home->sh_offset != table.section->sh_offset || home->sh_size != table.section->sh_size) continue;
    addPeImportName(context, *table.sectionBytes.text(rva - home->sh_addr), needed);
  }
}

ObjectKind kindOf(std::uint16_t characteristics) {
  // A DLL normally carries the executable flag as well, so its own flag must be tested first:
  // 0x2002 is a shared object, 0x0002 an executable.
  if (characteristics & kIsDll) return ObjectKind::SharedObject;
  return characteristics & kIsExecutable ? ObjectKind::Executable : ObjectKind::Other;
}

/// The PE header and its optional header, counted from the signature.
std::optional<ByteView> peHeaderOf(ByteView leading, const OptionalHeader& layout) {
  // The size is checked first because the field at 60 needs all 64 bytes.
  if (leading.size() < kDosHeaderSize || !leading.hasAt(0, kDosMagic)) return std::nullopt;
  // The slice reaches to the end of the first directory, 128 bytes for PE32 and 144 for PE32+, so
  // it covers every fixed offset read from it later.
  const auto pe = leading.slice(leading.u32(kLfanewAt), layout.directoriesAt + kDirectorySize);
  if (!pe || !pe->hasAt(0, kSignature) || pe->u16(kMagicAt) != layout.magic) return std::nullopt;
  return pe;
}

}  // namespace

bool isPe32Plus(ByteView leading) { return peHeaderOf(leading, kPe32Plus).has_value(); }

SodepsStatus readPeHeader(ByteView leading, ObjectHeader& header) {
  // Whatever is not PE32+ is tried as PE32, and peHeaderOf then checks the magic again.
  const OptionalHeader& layout = isPe32Plus(leading) ? kPe32Plus : kPe32;
  const auto pe = peHeaderOf(leading, layout);
  if (!pe) return SODEPS_BAD_HEADER;
  const std::uint64_t start = leading.u32(kLfanewAt);

  const std::uint64_t count = pe->u32(layout.directoryCountAt);
  // The directories must lie within the leading bytes. With the signature at 240, those of PE32+
  // start at 376, and 16 of them end at 504.
  const auto directories = leading.table(start + layout.directoriesAt, count, kDirectorySize);
  if (count > kMostDirectories || !directories) return SODEPS_BAD_HEADER;
  for (std::uint64_t at = 0; at < directories->size(); at += kDirectorySize) {
    header.dataDirectories.push_back({directories->u32(at), directories->u32(at + 4)});
  }
  header.kind = kindOf(pe->u16(kCharacteristicsAt));
  // The section table is taken to follow the last directory directly, at 504 in that example.
  // e_shstrndx and e_phnum stay 0, which tells the shared code that there are no name table and no
  // program headers.
  header.e_shoff = start + layout.directoriesAt + directories->size();
  header.e_shentsize = kSectionSize;
  header.e_shnum = pe->u16(kSectionCountAt);
  return SODEPS_OK;
}

SodepsStatus readPeSections(ByteView table, std::uint64_t count, std::vector<SectionHeader>& sections) {
  // One check covers the whole table, so the entries below need none of their own.
  if (!table.table(0, count, kSectionSize)) return SODEPS_BAD_SECTION_TABLE;
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView entry = table.at(i * kSectionSize, kSectionSize);
    // sh_type stays 0, so the searches by ELF section type do not match a PE section.
    sections.push_back({.name = std::string(entry.at(0, kNameSize).text(0).value_or("")),
                        .sh_flags = entry.u32(kSectionFlagsAt),
                        .sh_addr = entry.u32(kVirtualAddressAt),
                        .sh_offset = entry.u32(kRawDataAt),
                        .sh_size = entry.u32(kRawSizeAt),
                        .sh_addralign = 1,
                        .sh_entsize = 1});
  }
  return SODEPS_OK;
}

SodepsStatus listPeImports(ObjectContext& context, const ObjectHeader& header, std::vector<std::string>& needed) {
  // A missing or unreadable directory does not stop the other. Ordinary imports come first, so a
  // DLL named in both tables is listed once, at its place among them.
  for (const ImportDirectory& kind : {kImports, kDelayedImports}) listDirectory(context, header, kind, needed);
  return SODEPS_OK;
}
