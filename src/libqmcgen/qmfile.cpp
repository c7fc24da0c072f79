#include "libqmcgen/qmfile.h"

#include <gelf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace {

using Bytes = std::string_view;

constexpr Bytes elfSignature = ELFMAG;
constexpr Bytes dosSignature = "MZ";
constexpr Bytes shellSignature = "#!";
constexpr Bytes gif89Signature = "GIF89";
constexpr Bytes x86BootSectorSignature = "\x55\xAA";
constexpr Bytes unicodeLESignature = "\xFF\xFE";
constexpr Bytes unicodeBESignature = "\xFE\xFF";
constexpr std::size_t minimumValidSize = 4;
constexpr std::size_t x86BootSectorOffset = 510;

Bytes bytesOf(const void* contents, std::size_t size) { return {static_cast<const char*>(contents), size}; }

bool holdsAt(Bytes bytes, std::size_t offset, Bytes wanted) {
  return offset <= bytes.size() && bytes.substr(offset).starts_with(wanted);
}

/// A field that does not lie wholly within the bytes is absent.
template <class Number>
std::optional<Number> littleEndianAt(Bytes bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(Number)) return std::nullopt;
  Number value = 0;
  for (std::size_t i = sizeof(Number); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

/// The places of PE/COFF fields, counted from the PE signature.
namespace coff {
constexpr Bytes kSignature{"PE\0\0", 4};
constexpr std::size_t kPointerInDosHeader = 60;
constexpr std::size_t kSectionCount = 6;
constexpr std::size_t kOptionalHeaderSize = 20;
constexpr std::size_t kCharacteristics = 22;
constexpr std::size_t kOptionalHeader = 24;
constexpr std::size_t kSubsystem = kOptionalHeader + 68;
constexpr std::size_t kSmallestOptionalHeader = 96;
constexpr std::size_t kSectionHeaderSize = 40;

constexpr unsigned kRelocationsStripped = 0x0001;
constexpr unsigned kExecutableImage = 0x0002;
constexpr unsigned k32BitMachine = 0x0100;
constexpr unsigned kDll = 0x2000;
constexpr unsigned kPe32Magic = 0x10B;
constexpr unsigned kPe32PlusMagic = 0x20B;
constexpr unsigned kNativeSubsystem = 1;
}  // namespace coff

/// The bytes from the PE signature on; empty if there is none.
Bytes findCOFFHeader(Bytes bytes) {
  const auto offset = littleEndianAt<std::uint32_t>(bytes, coff::kPointerInDosHeader);
  if (!bytes.starts_with(dosSignature) || !offset || !holdsAt(bytes, *offset, coff::kSignature)) return {};
  return bytes.substr(*offset);
}

std::size_t coffField(Bytes header, std::size_t offset) {
  return littleEndianAt<std::uint16_t>(header, offset).value_or(0);
}

QMFileLoadType loadTypeOfPe(unsigned characteristics) {
  if (!(characteristics & coff::kExecutableImage)) return QM_FILE_LOAD_TYPE_UNKNOWN;
  if (characteristics & coff::kRelocationsStripped) return QM_FILE_LOAD_TYPE_EXECUTABLE;
  return characteristics & coff::kDll ? QM_FILE_LOAD_TYPE_LIBRARY : QM_FILE_LOAD_TYPE_RELOCATEABLE;
}

QMFileType plainType(QMFileFormat format, QMFileByteOrder order = QM_FILE_BYTE_ORDER_UNKNOWN) {
  return {format, QM_FILE_LAYOUT_UNKNOWN, order, QM_FILE_LOAD_TYPE_UNKNOWN};
}

QMFileType classifyDosOrPe(Bytes bytes) {
  const Bytes header = findCOFFHeader(bytes);
  if (header.empty()) return plainType(QM_FILE_FORMAT_BINARY_DOS, QM_FILE_BYTE_ORDER_LSB);

  QMFileType type{.format = QM_FILE_FORMAT_BINARY_PE, .byteOrder = QM_FILE_BYTE_ORDER_LSB};
  if (const auto characteristics = littleEndianAt<std::uint16_t>(header, coff::kCharacteristics)) {
    type.layout = *characteristics & coff::k32BitMachine ? QM_FILE_LAYOUT_32_BIT : QM_FILE_LAYOUT_64_BIT;
    type.loadType = loadTypeOfPe(*characteristics);
  }
  return type;
}

QMFileType classifyElf(Bytes bytes) {
  constexpr std::array kLayouts{QM_FILE_LAYOUT_UNKNOWN, QM_FILE_LAYOUT_32_BIT, QM_FILE_LAYOUT_64_BIT};
  constexpr std::array kOrders{QM_FILE_BYTE_ORDER_UNKNOWN, QM_FILE_BYTE_ORDER_LSB, QM_FILE_BYTE_ORDER_MSB};
  constexpr std::array kLoadTypes{QM_FILE_LOAD_TYPE_NONE, QM_FILE_LOAD_TYPE_RELOCATEABLE, QM_FILE_LOAD_TYPE_EXECUTABLE,
                                  QM_FILE_LOAD_TYPE_LIBRARY, QM_FILE_LOAD_TYPE_CORE};
  constexpr std::size_t kObjectType = EI_NIDENT;
  const auto byteAt = [&](std::size_t offset) -> std::size_t { return static_cast<unsigned char>(bytes[offset]); };

  QMFileType type{.format = QM_FILE_FORMAT_BINARY_ELF};
  if (bytes.size() < kObjectType + 2 || byteAt(EI_CLASS) >= kLayouts.size()) return type;
  type.layout = kLayouts[byteAt(EI_CLASS)];

  if (byteAt(EI_DATA) >= kOrders.size()) return type;
  type.byteOrder = kOrders[byteAt(EI_DATA)];
  if (type.byteOrder == QM_FILE_BYTE_ORDER_UNKNOWN) return type;

  const std::size_t first = byteAt(kObjectType), second = byteAt(kObjectType + 1);
  const std::size_t objectType = type.byteOrder == QM_FILE_BYTE_ORDER_LSB ? second << 8 | first : first << 8 | second;
  if (objectType < kLoadTypes.size()) type.loadType = kLoadTypes[objectType];
  return type;
}

QMFileType classify(Bytes bytes) {
  if (bytes.empty()) return plainType(QM_FILE_FORMAT_EMPTY);
  if (bytes.size() < minimumValidSize) return {};
  if (bytes.starts_with(unicodeLESignature)) return plainType(QM_FILE_FORMAT_UNICODE, QM_FILE_BYTE_ORDER_LSB);
  if (bytes.starts_with(unicodeBESignature)) return plainType(QM_FILE_FORMAT_UNICODE, QM_FILE_BYTE_ORDER_MSB);
  if (bytes.starts_with(dosSignature)) return classifyDosOrPe(bytes);
  if (bytes.starts_with(shellSignature)) return plainType(QM_FILE_FORMAT_ASCII_SHELL);
  if (bytes.starts_with(elfSignature)) return classifyElf(bytes);
  if (bytes.starts_with(gif89Signature)) return plainType(QM_FILE_FORMAT_UNKNOWN);
  if (holdsAt(bytes, x86BootSectorOffset, x86BootSectorSignature)) return plainType(QM_FILE_FORMAT_X86_BOOTSECTOR);
  const bool ascii = static_cast<unsigned char>(bytes.front()) < 0x80;
  return plainType(ascii ? QM_FILE_FORMAT_ASCII_GENERIC : QM_FILE_FORMAT_UNKNOWN);
}

QMFileOS getFileOSDefaultForFileType(const QMFileType& type) {
  switch (type.format) {
    case QM_FILE_FORMAT_BINARY_ELF:
    case QM_FILE_FORMAT_X86_BOOTSECTOR: return QM_FILE_OS_LINUX;
    case QM_FILE_FORMAT_BINARY_PE: return QM_FILE_OS_WINDOWS;
    default: return QM_FILE_OS_UNKNOWN;
  }
}

/// The system by whose rules a file is judged; none for a file that cannot be classified.
QMFileOS effectiveOS(const QMFileType& type, QMFileOS named) {
  if (!type.isValid()) return QM_FILE_OS_UNKNOWN;
  return named == QM_FILE_OS_UNKNOWN ? getFileOSDefaultForFileType(type) : named;
}

/// A tag at the very start of the path does not count.
bool hasTag(std::string_view path, std::string_view tag) { return path.find(tag, 1) != std::string_view::npos; }

bool hasWindowsKernelPathname(std::string_view path) {
  constexpr std::array kNames{"/ntoskrnl.exe", "/ntkrnlpa.exe", "/ntkrpamp.exe", "/ntkrnlmp.exe"};
  return std::ranges::any_of(kNames, [&](const char* name) { return hasTag(path, name); });
}

bool hasEsxModulePathname(std::string_view path) {
  return path.starts_with("/usr/lib/vmware/vmkmod") || hasTag(path, "vmkernel");
}

bool hasWindowsKernelContents(Bytes bytes) {
  const Bytes header = findCOFFHeader(bytes);
  const std::size_t size = coffField(header, coff::kOptionalHeaderSize);
  const std::size_t magic = coffField(header, coff::kOptionalHeader);
  return size >= coff::kSmallestOptionalHeader && coff::kOptionalHeader + size <= header.size() &&
         (magic == coff::kPe32Magic || magic == coff::kPe32PlusMagic) &&
         coffField(header, coff::kSubsystem) == coff::kNativeSubsystem;
}

bool hasWindowsKernelModuleContents(Bytes bytes) {
  const Bytes header = findCOFFHeader(bytes);
  const std::size_t table = coff::kOptionalHeader + coffField(header, coff::kOptionalHeaderSize);
  for (std::size_t i = 0, count = coffField(header, coff::kSectionCount); i < count; ++i) {
    if (holdsAt(header, table + i * coff::kSectionHeaderSize, "INIT")) return true;
  }
  return false;
}

using ElfImage = std::unique_ptr<Elf, decltype(&elf_end)>;

/// Null unless the bytes are an ELF image of that object type.
ElfImage openElf(Bytes bytes, unsigned objectType) {
  elf_version(EV_CURRENT);
  // libelf only reads the image; its interface merely lacks the const.
  ElfImage image(elf_memory(const_cast<char*>(bytes.data()), bytes.size()), elf_end);
  GElf_Ehdr header;
  if (image && (!gelf_getehdr(image.get(), &header) || header.e_type != objectType)) image.reset();
  return image;
}

/// The first section whose header is wanted; that header is left in `header`.
Elf_Scn* findSection(Elf* elf, GElf_Shdr& header, const auto& wanted) {
  for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf, section)) && gelf_getshdr(section, &header);) {
    if (wanted()) return section;
  }
  return nullptr;
}

bool hasLinuxKernelModuleContents(Bytes bytes) {
  const ElfImage image = openElf(bytes, ET_REL);
  std::size_t names = 0;
  if (!image || elf_getshdrstrndx(image.get(), &names) != 0) return false;
  GElf_Shdr header;
  return findSection(image.get(), header, [&] {
    const char* name = elf_strptr(image.get(), names, header.sh_name);
    return header.sh_type == SHT_PROGBITS && name && std::string_view(name) == ".modinfo";
  });
}

}  // namespace

bool QMFileType::isValid() const {
  return format != QM_FILE_FORMAT_INVALID && layout != QM_FILE_LAYOUT_INVALID &&
         byteOrder != QM_FILE_BYTE_ORDER_INVALID && loadType != QM_FILE_LOAD_TYPE_INVALID;
}

void QMFileType::markUnknown() { *this = plainType(QM_FILE_FORMAT_UNKNOWN); }

bool getFileTypeFromContents(const void* fileContents, std::size_t contentSize, QMFileType& type) {
  type = classify(bytesOf(fileContents, contentSize));
  return type.isValid();
}

bool isKernel(const std::string& pathname, const void* fileContents, std::size_t contentSize, QMFileOS os) {
  const Bytes bytes = bytesOf(fileContents, contentSize);
  const QMFileType type = classify(bytes);
  switch (effectiveOS(type, os)) {
    case QM_FILE_OS_ESX:
    case QM_FILE_OS_LINUX: return type.format == QM_FILE_FORMAT_X86_BOOTSECTOR && hasTag(pathname, "/vmlinuz-");
    case QM_FILE_OS_WINDOWS:
      return type.loadType == QM_FILE_LOAD_TYPE_RELOCATEABLE && hasWindowsKernelContents(bytes) &&
             hasWindowsKernelPathname(pathname);
    default: return false;
  }
}

bool isKernelModule(const std::string& pathname, const void* fileContents, std::size_t contentSize, QMFileOS os) {
  const Bytes bytes = bytesOf(fileContents, contentSize);
  const QMFileType type = classify(bytes);
  const bool relocatable = type.loadType == QM_FILE_LOAD_TYPE_RELOCATEABLE;
  switch (effectiveOS(type, os)) {
    case QM_FILE_OS_LINUX: return relocatable && hasLinuxKernelModuleContents(bytes);
    case QM_FILE_OS_ESX:
      return (relocatable || type.loadType == QM_FILE_LOAD_TYPE_EXECUTABLE) &&
             (hasLinuxKernelModuleContents(bytes) || hasEsxModulePathname(pathname));
    case QM_FILE_OS_WINDOWS:
      return (relocatable || type.loadType == QM_FILE_LOAD_TYPE_LIBRARY) && hasWindowsKernelModuleContents(bytes) &&
             !hasWindowsKernelPathname(pathname);
    default: return false;
  }
}

bool getLibraryLoadName(const void* fileContents, std::size_t contentSize, std::string& loadname) {
  loadname.clear();
  const ElfImage image = openElf(bytesOf(fileContents, contentSize), ET_DYN);
  if (!image) return false;
  GElf_Shdr header;
  Elf_Scn* dynamic = findSection(image.get(), header, [&] { return header.sh_type == SHT_DYNAMIC; });
  if (!dynamic || header.sh_entsize == 0) return false;

  Elf_Data* entries = elf_getdata(dynamic, nullptr);
  GElf_Dyn entry;
  for (int i = 0; gelf_getdyn(entries, i, &entry); ++i) {
    if (entry.d_tag != DT_SONAME) continue;
    const char* name = elf_strptr(image.get(), header.sh_link, entry.d_un.d_val);
    if (name) loadname = name;
    return name;
  }
  return false;
}
