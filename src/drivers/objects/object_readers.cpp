/*
 * Turns the bytes of an ELF or PE object into header records and fills the context from them. The
 * probe in readObjectHeader must come first, because it expands a compressed object and settles
 * the ABI by which readSectionHeaders picks its decoder. The section table that call builds is
 * what the symbol, relocation and dynamic loaders search. Bytes are fetched through
 * readObjectRange as views, decoded by the table readers, and copied into the context or the
 * caller's vector. A failure ends the step and comes back as a status.
 */
#include "drivers/objects/object_readers.h"

#include <elf.h>

#include <algorithm>
#include <filesystem>

#include "common/options/tool.h"
#include "drivers/objects/compressed.h"
#include "drivers/objects/elf_tables.h"
#include "drivers/objects/pe_reader.h"

using tool::say;
using tool::trace;

namespace {

/// Passes a status on, and reports it if it is a failure.
SodepsStatus reported(SodepsStatus status, std::string_view complaint, std::string_view detail = {}) {
  // The unary plus makes the enum an int, so the message carries the number, such as -22 for
  // SODEPS_BAD_SYMBOL_TABLE.
  if (status != SODEPS_OK) say(complaint, "(", +status, detail, ")");
  return status;
}

void traceFileName(int level, const ObjectContext& context) {
  if (!context.fo_path.empty()) trace(level, "file:", context.fo_path);
}

/// Section 0 is never a real one.
const SectionHeader* findSection(const ObjectHeader& header, auto wanted) {
  // An empty table must leave here, because begin() + 1 would step past its end.
  if (header.sections.empty()) return nullptr;
  const auto found = std::find_if(header.sections.begin() + 1, header.sections.end(), wanted);
  return found == header.sections.end() ? nullptr : &*found;
}

// Only the full symbol table counts, not SHT_DYNSYM, so a stripped object gives null and
// loadSymbols ends with SODEPS_NO_SYMTAB.
const SectionHeader* findSymtabSection(const ObjectHeader& header) {
  return findSection(header, [](const SectionHeader& s) { return s.sh_type == SHT_SYMTAB; });
}

// In a relocation section, sh_info is the index of the section that the entries patch. The first
// match in table order wins, whether it is REL or RELA.
const SectionHeader* findRelocationSection(const ObjectHeader& header, std::uint64_t section) {
  const auto* table = findSection(header, [&](const SectionHeader& s) {
    return (s.sh_type == SHT_REL || s.sh_type == SHT_RELA) && s.sh_info == section;
  });
  if (table) trace(1, "Accessing relocation header for section ", section, ", offset = ", table->sh_offset);
  return table;
}

// Follows sh_link to the table that a section depends on: relocations lead to a symbol table, and
// symbols or dynamic entries to their strings. Null is accepted, so that lookups can be chained
// and checked once at the end. Index 0 means no link, and an index past the table is refused
// before it is used as a subscript.
const SectionHeader* linkedSection(const ObjectHeader& header, const SectionHeader* section) {
  if (!section || section->sh_link == 0 || section->sh_link >= header.sections.size()) return nullptr;
  return &header.sections[section->sh_link];
}

/// Whether a section that should hold a table is there and usable.
SodepsStatus checkTable(const SectionHeader* section, SodepsStatus missing, SodepsStatus noEntrySize) {
  if (!section) return missing;
  // tableOf divides by the entry size, so a zero must be stopped here.
  return section->sh_entsize == 0 ? noEntrySize : SODEPS_OK;
}

SodepsStatus readSection(ObjectContext& context, const SectionHeader& section, ByteView& bytes) {
  return readObjectRange(context, section.sh_offset, section.sh_size, bytes);
}

// Needs a section that has passed checkTable. The count rounds down: 100 bytes with entries of 24
// give 4 entries, and the last 4 bytes are ignored.
ElfTable tableOf(const ObjectHeader& header, const SectionHeader& section, ByteView bytes) {
  return {bytes, section.sh_size / section.sh_entsize, section.sh_entsize, header.is64};
}

// Reports its own failure, including a null symbol table or one without a usable link, so callers
// pass the status on without another message.
SodepsStatus readSymbolStrings(ObjectContext& context, const ObjectHeader& header, const SectionHeader* symbolTable,
                               ByteView& strings) {
  const SectionHeader* section = linkedSection(header, symbolTable);
  return reported(section ? readSection(context, *section, strings) : SODEPS_BAD_SYMBOL_TABLE,
                  "Cannot get symtab strings. Giving up.");
}

void enterSymbols(ObjectContext& context, const std::vector<SymbolEntry>& symbols, ByteView strings) {
  for (std::size_t position = 0; position < symbols.size(); ++position) {
    const SymbolEntry& symbol = symbols[position];
    const auto text = strings.text(symbol.st_name);
    // Offset 0 is the empty name in an ELF string table. Nameless symbols are skipped, and so are
    // those whose name cannot be read, without failing the load.
    if (symbol.st_name == 0 || !text) continue;
    const std::string name(*text);
    if (tool::verbosity >= 3) {
      say(text::format("Adding symbol %s addr 0x%lx size 0x%lx symtabindex: %zu secindex %lu def? %d", name.c_str(),
                       symbol.st_value, symbol.st_size, position, symbol.st_shndx, symbol.defined()));
    }
    // The map is keyed by name alone, so a later symbol replaces an earlier one: of two local
    // symbols called "init", only the last in the table is kept.
    context.fo_symbols[name] = {.name = name,
                                .defined = symbol.defined(),
                                .binding = symbol.binding(),
                                .value = symbol.st_value,
                                .size = symbol.st_size,
                                .sectionIndex = symbol.st_shndx,
                                .symbolIndex = symbol.index};
  }
}

void addNeededName(ObjectContext& context, std::string_view name, std::vector<std::string>& needed) {
  // The ABI is part of the key, so a 32-bit and a 64-bit object may each need "libc.so.6" and both
  // are listed. The set lives in the context, so names from earlier calls count as duplicates too.
  if (context.fo_dsos_duplicate_preventer.insert({context.fo_abi, std::string(name)}).second) {
    needed.emplace_back(name);
  } else {
    trace(2, "Do not add ", name, " to dsos_to_look_for  as it is already in duplicate_preventer list  with abi ",
          +context.fo_abi);
  }
}

constexpr std::string_view kOrigin = "$ORIGIN";
constexpr std::string_view kBracedOrigin = "${ORIGIN}";

/// The length of an origin token at the start of the text, or 0. Unbraced, the token must end a component, as the
/// loader has it: "$ORIGINAL" is a name.
std::size_t originTokenAt(std::string_view text) {
  // The braces end the token by themselves, so "${ORIGIN}lib" gives 9, while the plain form in
  // "$ORIGIN/lib" gives 7.
  if (text.starts_with(kBracedOrigin)) return kBracedOrigin.size();
  if (!text.starts_with(kOrigin)) return 0;
  const auto next = text.substr(kOrigin.size());
  return next.empty() || next.starts_with('/') ? kOrigin.size() : 0;
}

/// The search directory with the object's own directory for each origin token. Other tokens ($LIB, $PLATFORM) name
/// what only the running machine knows, and stand as written.
std::string expandOrigin(std::string_view directory, std::string_view origin) {
  std::string expanded;
  // Each turn consumes a whole token or one character, so the loop ends, and the inserted origin
  // is not scanned again. With origin "/opt/app/bin", "$ORIGIN/../lib" becomes
  // "/opt/app/bin/../lib"; the ".." is not resolved.
  while (!directory.empty()) {
    if (const std::size_t token = originTokenAt(directory)) {
      expanded += origin;
      directory.remove_prefix(token);
    } else {
      expanded += directory.front();
      directory.remove_prefix(1);
    }
  }
  return expanded;
}

/// Appends the pieces of a DT_RPATH or DT_RUNPATH text that the list does not hold yet.
void addSearchPath(const ObjectContext& context, std::string_view tag, std::string_view path,
                   std::vector<std::string>& list) {
  if (path.empty()) trace(3, tag, " exists but is empty");
  const std::string origin = std::filesystem::path(context.fo_path).parent_path();
  const auto directories = text::split(path, ':');
  for (const std::string& piece : directories) {
    if (piece.empty()) continue;
    // The last piece is recognised by its address, so the loop must go on taking references into
    // the vector.
    trace(3, tag, " path ", &piece == &directories.back() ? "final " : "", "component ", piece);
    const std::string directory = expandOrigin(piece, origin);
    // Compared after expansion, so two spellings of one origin path count as the same. A
    // DT_RUNPATH directory that fo_dso_dirs already holds is left out as well. New ones go at the
    // end, which keeps the order in which they were written.
    if (std::ranges::count(context.fo_dso_dirs, directory) == 0 && std::ranges::count(list, directory) == 0) {
      list.push_back(directory);
    }
  }
}

void scanDynamicEntries(ObjectContext& context, const std::vector<DynamicEntry>& entries, ByteView strings,
                        std::vector<std::string>& needed) {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const auto [tag, value] = entries[index];
    // For these three tags the value is an offset into the strings. Other tags hold addresses,
    // sizes or flags, and must not be looked up as text.
    if (tag != DT_NEEDED && tag != DT_RPATH && tag != DT_RUNPATH) continue;
    const auto text = strings.text(value);
    if (tag == DT_RPATH) {
      if (text) addSearchPath(context, "DT_RPATH", *text, context.fo_dso_dirs);
    } else if (tag == DT_RUNPATH) {
      if (text) addSearchPath(context, "DT_RUNPATH", *text, context.fo_runpath_dirs);
    } else if (text) {
      addNeededName(context, *text, needed);
    } else {
      // A bad offset costs only its own entry, and the scan goes on to the next.
      say("Dynamic sec offset bad! ", value, " dynamic entry ", index);
    }
  }
}

/// A 64-bit object's header is judged only when its sections are read.
SodepsStatus probe(ObjectContext& context, ByteView leading) {
  // Whatever starts with the DOS magic is taken for PE, and for the 32-bit kind unless its header
  // proves PE32+. A plain DOS program passes here too, and is refused when readPeHeader finds no
  // signature.
  if (leading.hasAt(0, kDosMagic)) {
    context.fo_abi = isPe32Plus(leading) ? kAbiPe64 : kAbiPe;
    return SODEPS_OK;
  }
  ObjectHeader header;
  if (const auto status = readElfHeader(leading, header); status != SODEPS_OK && !header.is64) return status;
  context.fo_abi = header.is64 ? kAbiElf64 : kAbiElf32;
  // This is a single byte, so it can be read before the byte order is known. PE objects leave the
  // flag false.
  context.fo_big_endian = leading.u8(EI_DATA) == ELFDATA2MSB;
  return SODEPS_OK;
}

SodepsStatus parseHeader(ObjectContext& context, ObjectHeader& header) {
  ByteView leading;
  // The bytes are fetched again because probe has set the byte order since the first read. A
  // 64-bit ELF header that probe let through is judged here.
  if (const auto status = readObjectRange(context, 0, kLeadingBytes, leading)) return status;
  return isPe(context.fo_abi) ? readPeHeader(leading, header) : readElfHeader(leading, header);
}

/// The leading bytes, of the expanded object if it is stored compressed. A compressed object may well be shorter than
/// the leading bytes, which only then are read again in part.
SodepsStatus readLeadingBytes(ObjectContext& context, ByteView& leading) {
  const auto status = readObjectRange(context, 0, kLeadingBytes, leading);
  // An object that is already expanded is not tested again. Short data goes on, because a
  // compressed file of 600 bytes may hold a much larger object.
  if (context.fo_expanded || (status != SODEPS_OK && status != SODEPS_SHORT_DATA)) return status;
  ByteView magic = leading;
  if (status == SODEPS_SHORT_DATA && readObjectRange(context, 0, kCompressionMagicSize, magic) != SODEPS_OK) {
    // Too short even for the magic, so the first status stands. The same status is returned below
    // for a short object that is not compressed.
    return status;
  }
  if (!isCompressed(magic)) return status;
  if (expandObject(context) != SODEPS_OK) {
    say(context.fo_path, ": compressed, and cannot be expanded; passed over.");
    return SODEPS_NOT_EXPANDABLE;
  }
  // The earlier view showed compressed bytes, so it has to be replaced by one of the expanded
  // object.
  return readObjectRange(context, 0, kLeadingBytes, leading);
}

}  // namespace

SodepsStatus readObjectHeader(ObjectContext& context) {
  ByteView leading;
  if (const auto status = readLeadingBytes(context, leading)) {
    // readLeadingBytes has already told the user about this case.
    if (status == SODEPS_NOT_EXPANDABLE) return status;
    trace(1, "Cannot get to elf header! Giving up.");
    traceFileName(1, context);
    return status;
  }
  if (const auto status = probe(context, leading)) {
    say("Cannot read elf header! Giving up.\n");
    traceFileName(0, context);
    return status;
  }
  trace(2, "ObjectAbi value is ", +context.fo_abi, "for object ", context.fo_path);
  return SODEPS_OK;
}

// Serves both formats up to the section names, and must succeed before the header is given to a
// loader that searches sections.
SodepsStatus readSectionHeaders(ObjectContext& context, ObjectHeader& header) {
  if (const auto status = parseHeader(context, header)) {
    return reported(status, "Cannot read object file completely! Giving up.");
  }
  // Set before the sections are read, so the kind is known even if a later step fails.
  context.fo_kind = header.kind;
  ByteView bytes;
  // readPeHeader fills the same three fields, so one product serves both formats: 5 PE sections of
  // 40 bytes make 200.
  if (const auto status = readObjectRange(context, header.e_shoff, header.e_shnum * header.e_shentsize, bytes)) {
    return reported(status, "Cannot get to object section headers! Giving up.");
  }
  if (const auto status =
          isPe(context.fo_abi)
              ? readPeSections(bytes, header.e_shnum, header.sections)
              : readElfSections({bytes, header.e_shnum, header.e_shentsize, header.is64}, header.sections)) {
    return reported(status, "Cannot get to object section headers. Giving up.");
  }
  // Guards the subscript below. An object without any sections also ends here, since 0 >= 0.
  if (header.e_shstrndx >= header.e_shnum) return SODEPS_BAD_SECTION_NAMES;
  // Index 0 means that there is no name table. PE headers leave the field at 0, so they finish
  // here.
  if (header.e_shstrndx == 0) return SODEPS_OK;
  // The view is dropped on return: this read only proves that the names can be reached, and
  // sh_name stays an offset.
  return reported(readSection(context, header.sections[header.e_shstrndx], bytes),
                  "Cannot get to elf section strings. Giving up.");
}

SodepsStatus readProgramHeaders(ObjectContext& context, ObjectHeader& header) {
  // Having no program headers is normal for relocatable and PE objects, so it is a success.
  if (header.e_phnum == 0) return SODEPS_OK;
  ByteView bytes;
  if (const auto status = readObjectRange(context, header.e_phoff, header.e_phnum * header.e_phentsize, bytes)) {
    return reported(status, "Cannot get to elf program headers! Giving up.");
  }
  if (const auto status =
          readElfProgramHeaders({bytes, header.e_phnum, header.e_phentsize, header.is64}, header.programHeaders)) {
    return reported(status, "Cannot get to elf program headers. Giving up.");
  }
  const auto loader = std::ranges::find(header.programHeaders, PT_INTERP, &ProgramHeader::p_type);
  // An interpreter that cannot be read is not a failure, and fo_interpreter keeps its former
  // value.
  if (loader != header.programHeaders.end() &&
      readObjectRange(context, loader->p_offset, loader->p_filesz, bytes) == SODEPS_OK) {
    context.fo_interpreter = bytes.text(0).value_or("");
  }
  return SODEPS_OK;
}

SodepsStatus loadSymbols(ObjectContext& context, const ObjectHeader& header) {
  const auto* section = findSymtabSection(header);
  if (const auto status = checkTable(section, SODEPS_NO_SYMTAB, SODEPS_BAD_SYMTAB_ENTSIZE)) {
    return reported(status, "Cannot get symtab section! Giving up. ");
  }
  ByteView bytes;
  if (const auto status = readSection(context, *section, bytes)) {
    return reported(status, "Cannot get to symtab section from mem! Giving up.");
  }
  std::vector<SymbolEntry> symbols;
  if (const auto status = readElfSymbols(tableOf(header, *section, bytes), symbols)) {
    return reported(status, "Cannot get symtab section entries. Giving up.");
  }
  // The entries are already decoded into symbols, so the view can be reused for their strings.
  if (const auto status = readSymbolStrings(context, header, section, bytes)) return status;
  enterSymbols(context, symbols, bytes);
  return SODEPS_OK;
}

SodepsStatus loadRelocations(ObjectContext& context, const ObjectHeader& header, std::uint64_t section,
                             std::vector<RelocationEntry>& relocations) {
  const auto* table = findRelocationSection(header, section);
  if (const auto status = checkTable(table, SODEPS_NO_RELOCATIONS, SODEPS_BAD_RELOC_ENTSIZE)) {
    return reported(status, "Cannot get relo section! Giving up. ");
  }
  ByteView bytes;
  if (const auto status = readSection(context, *table, bytes)) {
    return reported(status, "Cannot get to relo section from mem! Giving up. ");
  }
  if (const auto status = readElfRelocations(tableOf(header, *table, bytes), relocations)) {
    return reported(status, "Cannot get relo section entries. Giving up. ");
  }
  // The chain from relocations to symbol table to strings is only checked here, as the view is not
  // handed out. If it fails, the relocations have already been filled in.
  return readSymbolStrings(context, header, linkedSection(header, table), bytes);
}

SodepsStatus listElfNeeded(ObjectContext& context, const ObjectHeader& header, std::vector<std::string>& needed) {
  const std::string file = " " + context.fo_path;
  const auto* section = findSection(header, [](const SectionHeader& s) { return s.sh_type == SHT_DYNAMIC; });
  if (const auto status = checkTable(section, SODEPS_NO_DYNAMIC, SODEPS_BAD_DYNAMIC_ENTSIZE)) {
    // Only traced, because a static program or a relocatable file has no dynamic section for good
    // reason.
    trace(1, "Cannot get dynamic section! Not on this elf file. (", +status, file, ")");
    return status;
  }
  ByteView bytes;
  if (const auto status = readSection(context, *section, bytes)) {
    return reported(status, "Cannot get to dynamic section from mem! Giving up.", file);
  }
  std::vector<DynamicEntry> entries;
  if (const auto status = readElfDynamic(tableOf(header, *section, bytes), entries)) {
    return reported(status, "Cannot get dynamic section entries. Giving up.", file);
  }
  const SectionHeader* strings = linkedSection(header, section);
  if (!strings) return reported(SODEPS_BAD_DYNAMIC_STRINGS, "Cannot get dynamic section strings. Giving up.", file);
  if (const auto status = readSection(context, *strings, bytes)) {
    return reported(status, "Cannot get dynamic strings. Giving up.", file);
  }
  // Names and directories are copied into strings, so the results outlive the view.
  scanDynamicEntries(context, entries, bytes, needed);
  return SODEPS_OK;
}
