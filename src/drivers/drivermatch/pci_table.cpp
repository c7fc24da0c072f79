#include "drivers/drivermatch/pci_table.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "common/options/tool.h"
#include "drivers/objects/elf_tables.h"
#include "drivers/objects/object_readers.h"

using tool::say;
using tool::trace;

namespace {

constexpr char kTableSymbol[] = "__mod_pci_device_table";
/// Older kernels name a variable that points to the table.
constexpr char kPointerSymbol[] = "__module_pci_device_table";

std::string withHex(std::uint64_t number) { return text::format("%lu (%lx)", number, number); }

void traceCheck(int level, const SymbolInfo& symbol) {
  trace(level, "Checking symbol name ", symbol.name, " with addr = ", symbol.value,
        ", offset = 0, secnum = ", symbol.sectionIndex, ", symndx = ", symbol.symbolIndex);
}

class PciTableReader {
 public:
  PciTableReader(ObjectContext& module, const ObjectHeader& header)
      : module_(module), header_(header), path_(module.fo_path), entrySize_(header.is64 ? 32 : 28) {}

  const SymbolInfo* find_pci_table_symbol() {
    if (const SymbolInfo* table = lookUp(kTableSymbol)) return checked(*table, kTableSymbol);
    const SymbolInfo* pointer = lookUp(kPointerSymbol);
    if (!pointer) return nullptr;
    if (const SymbolInfo* table = resolve_table_symbol(*pointer)) return checked(*table, kPointerSymbol);
    trace(3, "Symbol referenced by ", kPointerSymbol, " not found in ", path_);
    return nullptr;
  }

  bool match_pci_table(const SymbolInfo& table, const PciIdSet& devices) {
    const auto entries = entriesOf(table);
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

  bool hasSection(const SymbolInfo& symbol, const char* name) const {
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

  const SymbolInfo* checked(const SymbolInfo& table, const char* name) const {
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
      if (symbol.value != *address || symbol.size % entrySize_ != 0) continue;
      trace(3, "Found pci device table symbol ", name, " with address ", symbol.value, " and size ", symbol.size,
            " with trail 0");
      return &symbol;
    }
    return nullptr;
  }

  /// All but the last entry, which only ends the table.
  std::optional<std::vector<PciEntry>> entriesOf(const SymbolInfo& table) {
    ByteView bytes;
    if (const auto status = readDataOf(table, bytes)) {
      say("Cannot get to pci data table from mem on ", path_, "! Giving up.(", +status, ")");
      return std::nullopt;
    }
    if (table.size % entrySize_ != 0) {
      say("Warning: ", path_, "  entry size (", entrySize_, ")  does not divide evenly  into pci data item size ( ",
          table.size, "). Assuming ok.");
    }
    const std::uint64_t count = std::max<std::uint64_t>(table.size / entrySize_, 1) - 1;
    std::vector<PciEntry> entries;
    if (const auto status = readPciEntries({bytes, count, entrySize_, header_.is64}, entries)) {
      say("Cannot get pci data entries from ", path_, ". Giving up finding them.(", +status, ")");
      return std::nullopt;
    }
    return entries;
  }

  ObjectContext& module_;
  const ObjectHeader& header_;
  const std::string& path_;
  std::uint64_t entrySize_;
};

}  // namespace

bool drivesAnyOf(ObjectContext& module, const ObjectHeader& header, const PciIdSet& devices) {
  PciTableReader reader(module, header);
  const SymbolInfo* table = reader.find_pci_table_symbol();
  return table && reader.match_pci_table(*table, devices);
}
