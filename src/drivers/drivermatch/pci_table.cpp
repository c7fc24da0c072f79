#include "drivers/drivermatch/pci_table.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>
#include <vector>

#include "common/options/tool.h"
#include "drivers/objects/elf_tables.h"
#include "drivers/objects/object_readers.h"

using tool::say;
using tool::trace;

namespace {

constexpr char kTableSymbol[] = "__mod_pci_device_table";
/// Older kernels name a variable that points to the table.
constexpr char kPointerSymbol[] = "__module_pci_device_table";
/// Today's kernels name the table after the driver's own array, as in __mod_pci__e1000_pci_tbl_device_table, so a
/// module may have more than one.
constexpr std::string_view kNamedTablePrefix = "__mod_pci__";
constexpr std::string_view kNamedTableSuffix = "_device_table";

bool namesATable(std::string_view name) {
  return name.size() > kNamedTablePrefix.size() + kNamedTableSuffix.size() && name.starts_with(kNamedTablePrefix) &&
         name.ends_with(kNamedTableSuffix);
}

/// An entry's size: vendor, device, subvendor, subdevice, class, class mask and the driver's word.
std::uint64_t olderEntrySize(bool is64) { return is64 ? 32 : 28; }
/// Kernels since 5.14 end an entry with a 32-bit flag, and a 64-bit module pads that to a word.
std::uint64_t newerEntrySize(bool is64) { return is64 ? 40 : 32; }

/// Whether the bytes are whole entries of that size, each naming a vendor but the last, which is all zero.
bool holdsEntriesOf(ByteView table, std::uint64_t size) {
  if (table.empty() || table.size() % size != 0) return false;
  const std::uint64_t last = table.size() - size;
  for (std::uint64_t at = 0; at < last; at += size) {
    if (table.u32(at) == 0) return false;
  }
  return table.bytes().substr(last).find_first_not_of('\0') == std::string_view::npos;
}

/// A table, and the size of its entries.
struct PciTable {
  const SymbolInfo* symbol;
  std::uint64_t entrySize;
};

std::string withHex(std::uint64_t number) { return text::format("%lu (%lx)", number, number); }

void traceCheck(int level, const SymbolInfo& symbol) {
  trace(level, "Checking symbol name ", symbol.name, " with addr = ", symbol.value,
        ", offset = 0, secnum = ", symbol.sectionIndex, ", symndx = ", symbol.symbolIndex);
}

class PciTableReader {
 public:
  PciTableReader(ObjectContext& module, const ObjectHeader& header)
      : module_(module), header_(header), path_(module.fo_path), entrySize_(olderEntrySize(header.is64)) {}

  /// The usable tables of the first convention that the module follows.
  std::vector<PciTable> find_pci_table_symbols() {
    const auto usable = [&](const SymbolInfo* table) {
      return table ? std::vector<PciTable>{{table, entrySize_}} : std::vector<PciTable>{};
    };
    if (const SymbolInfo* table = lookUp(kTableSymbol)) return usable(checked(*table, kTableSymbol));
    if (auto tables = namedTables(); !tables.empty()) return tables;
    const SymbolInfo* pointer = lookUp(kPointerSymbol);
    if (!pointer) return {};
    if (const SymbolInfo* table = resolve_table_symbol(*pointer)) return usable(checked(*table, kPointerSymbol));
    trace(3, "Symbol referenced by ", kPointerSymbol, " not found in ", path_);
    return {};
  }

  bool match_pci_table(const PciTable& table, const PciIdSet& devices) {
    const auto entries = entriesOf(*table.symbol, table.entrySize);
    if (!entries) return false;
    trace(2, "Pci list from ", path_, " in traditional hex style");
    const bool matches = std::ranges::any_of(*entries, [&](const PciEntry& entry) {
      const PciId id{static_cast<std::uint32_t>(entry.vendor), static_cast<std::uint32_t>(entry.device)};
      trace(2, text::format("vendor,device:  %x,%x", id.vendor, id.device));
      if (!devices.contains(id)) return false;
      trace(1, path_, text::format(" added to pci list due to %x %x", id.vendor, id.device));
      return true;
    });
    trace(2, "Pci listing stopped ", path_);
    return matches;
  }

 private:
  const SymbolInfo* lookUp(const char* name) const {
    const auto found = module_.fo_symbols.find(name);
    if (found != module_.fo_symbols.end()) return &found->second;
    trace(3, "Symbol ", name, " not found in ", path_);
    return nullptr;
  }

  /// Silent when there are none, so that a module of an older kernel is told of as before.
  std::vector<PciTable> namedTables() {
    std::vector<PciTable> tables;
    for (auto at = module_.fo_symbols.lower_bound(std::string(kNamedTablePrefix));
         at != module_.fo_symbols.end() && at->first.starts_with(kNamedTablePrefix); ++at) {
      if (!namesATable(at->first)) continue;
      if (const SymbolInfo* table = checked(at->second, at->first)) tables.push_back({table, entrySizeOf(*table)});
    }
    return tables;
  }

  /// Modules of this convention come from kernels on either side of the change in the entry's size, and only the
  /// table itself tells which. A table that cannot be read is reported when it is matched.
  std::uint64_t entrySizeOf(const SymbolInfo& table) {
    ByteView bytes;
    const bool newer = readDataOf(table, bytes) == SODEPS_OK && holdsEntriesOf(bytes, newerEntrySize(header_.is64));
    return newer ? newerEntrySize(header_.is64) : entrySize_;
  }

  bool hasSection(const SymbolInfo& symbol, std::string_view name) const {
    if (symbol.sectionIndex > 0 && symbol.sectionIndex < header_.sections.size()) return true;
    trace(3, "Symbol ", name, " section number is  ", symbol.sectionIndex, " which is not valid compared to  ",
          header_.sections.size());
    return false;
  }

  std::uint64_t sectionOffsetOf(const SymbolInfo& symbol) const {
    return header_.sections[symbol.sectionIndex].sh_offset;
  }

  SodepsStatus readDataOf(const SymbolInfo& symbol, ByteView& bytes) {
    const std::uint64_t offset = sectionOffsetOf(symbol) + symbol.value;
    const bool wrapped = offset < symbol.value;
    return wrapped ? SODEPS_SHORT_DATA : readObjectRange(module_, offset, symbol.size, bytes);
  }

  const SymbolInfo* checked(const SymbolInfo& table, std::string_view name) const {
    if (!hasSection(table, name)) return nullptr;
    const std::uint64_t section = sectionOffsetOf(table);
    trace(2, name, " found in ", path_, " sec number ", table.sectionIndex);
    trace(2, "PCI Symbol ", table.name, " data offset ", withHex(section + table.value), "is (  secoff ",
          withHex(section), " + addr  ", withHex(table.value), " )  len  ", withHex(table.size), " secnum  ",
          withHex(table.sectionIndex));
    return &table;
  }

  const SymbolInfo* resolve_table_symbol(const SymbolInfo& pointer) {
    if (const SymbolInfo* table = resolve_table_by_relocation(pointer)) return table;
    trace(3, "NO symbol for pci device table matching address ", pointer.value, ", attempting alternate resolution");
    if (const SymbolInfo* table = resolve_table_by_address(pointer)) return table;
    trace(3, "NO symbol for pci device table, giving up!");
    return nullptr;
  }

  std::optional<RelocationEntry> relocationOf(const SymbolInfo& pointer) {
    std::vector<RelocationEntry> relocations;
    if (const auto status = loadRelocations(module_, header_, pointer.sectionIndex, relocations)) {
      say("Cannot load relocation data to get to real pci data table for ", path_, "! Giving up.(", +status, ")");
      return std::nullopt;
    }
    for (const RelocationEntry& entry : relocations) {
      trace(4, "Checking relocation entry  with addr = ", entry.offset, ", symndx = ", entry.symbolIndex,
            ", type = ", entry.type);
      if (entry.offset == pointer.value) return entry;
    }
    return std::nullopt;
  }

  const SymbolInfo* resolve_table_by_relocation(const SymbolInfo& pointer) {
    trace(3, "Attempting to locate matching relocation data for symbol ", pointer.name, ", offset = ", pointer.value,
          ", size = ", pointer.size, ", section = ", pointer.sectionIndex);
    const auto relocation = relocationOf(pointer);
    if (!relocation) return nullptr;
    trace(3, "Found pci device table symbol candidate with offset ", relocation->offset, " & symbol index ",
          relocation->symbolIndex);
    for (const auto& [name, symbol] : module_.fo_symbols) {
      traceCheck(3, symbol);
      if (symbol.symbolIndex != relocation->symbolIndex) continue;
      trace(3, "Found pci device table symbol ", name, " with address ", symbol.value);
      return &symbol;
    }
    return nullptr;
  }

  std::optional<std::uint64_t> addressIn(const SymbolInfo& pointer) {
    if (!hasSection(pointer, kPointerSymbol)) return std::nullopt;
    trace(3, "Symbol ", pointer.name, " is in section ", pointer.sectionIndex, ", offset of section is ",
          sectionOffsetOf(pointer));
    const bool isInteger = std::has_single_bit(pointer.size) && pointer.size <= sizeof(std::uint64_t);
    ByteView bytes;
    if (const auto status = isInteger ? readDataOf(pointer, bytes) : SODEPS_BAD_PCI_TABLE) {
      say("Cannot get to real pci data table from mem on ", path_, "! Giving up.(", +status, ")");
      return std::nullopt;
    }
    return bytes.number(0, static_cast<unsigned>(pointer.size));
  }

  const SymbolInfo* resolve_table_by_address(const SymbolInfo& pointer) {
    const auto address = addressIn(pointer);
    if (!address) return nullptr;
    trace(3, "Symbol ", pointer.name, " references address ", *address, ", attempting to find matching symbol");
    for (const auto& [name, symbol] : module_.fo_symbols) {
      traceCheck(4, symbol);
      // Undefined symbols and those of source files have the address 0 too, and would hide a table there.
      if (!symbol.defined || symbol.size == 0 || symbol.value != *address || symbol.size % entrySize_ != 0) continue;
      trace(3, "Found pci device table symbol ", name, " with address ", symbol.value, " and size ", symbol.size,
            " with trail 0");
      return &symbol;
    }
    return nullptr;
  }

  /// All but the last entry, which only ends the table.
  std::optional<std::vector<PciEntry>> entriesOf(const SymbolInfo& table, std::uint64_t entrySize) {
    ByteView bytes;
    if (const auto status = readDataOf(table, bytes)) {
      say("Cannot get to pci data table from mem on ", path_, "! Giving up.(", +status, ")");
      return std::nullopt;
    }
    if (table.size % entrySize != 0) {
      say("Warning: ", path_, "  entry size (", entrySize, ")  does not divide evenly  into pci data item size ( ",
          table.size, "). Assuming ok.");
    }
    const std::uint64_t count = std::max<std::uint64_t>(table.size / entrySize, 1) - 1;
    std::vector<PciEntry> entries;
    if (const auto status = readPciEntries({bytes, count, entrySize, header_.is64}, entries)) {
      say("Cannot get pci data entries from ", path_, ". Giving up finding them.(", +status, ")");
      return std::nullopt;
    }
    return entries;
  }

  ObjectContext& module_;
  const ObjectHeader& header_;
  const std::string& path_;
  /// That of the older conventions.
  std::uint64_t entrySize_;
};

}  // namespace

bool drivesAnyOf(ObjectContext& module, const ObjectHeader& header, const PciIdSet& devices) {
  PciTableReader reader(module, header);
  return std::ranges::any_of(reader.find_pci_table_symbols(),
                             [&](const PciTable& table) { return reader.match_pci_table(table, devices); });
}
