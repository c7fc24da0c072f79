#include "winharvest/msi/embedded_cabinet.h"

#include "common/byte_view.h"
#include "winharvest/base/compressed.h"
#include "winharvest/base/disk.h"
#include "winharvest/base/strings.h"

namespace {

/// Whatever is absent or does not fit is thrown as std::out_of_range.
class Executable {
 public:
  explicit Executable(std::string_view bytes) : file_(bytes) {
    constexpr std::uint64_t kHeaderPointer = 0x3C;
    constexpr std::uint64_t kFileHeaderSize = 24;
    constexpr std::uint16_t k64BitMagic = 0x20B;
    const std::uint64_t header = file_.u32(kHeaderPointer);
    if (!file_.hasAt(0, "MZ") || !file_.hasAt(header, {"PE\0\0", 4})) throw std::out_of_range("not an executable");
    const ByteView optionalHeader = file_.at(header + kFileHeaderSize, file_.u16(header + 20));
    sections_ = file_.at(header + kFileHeaderSize + optionalHeader.size(), file_.u16(header + 6) * kSectionSize);
    // The resources are the third of the data directories, which end the optional header.
    resources_ = optionalHeader.u32(optionalHeader.u16(0) == k64BitMagic ? 128 : 112);
  }

  /// Resources are a tree of three levels: type, name and language.
  std::string_view rawData(std::string_view name) const {
    constexpr std::uint32_t kRawDataType = 10;
    const std::uint64_t names = descend(0, [](std::uint32_t id) { return id == kRawDataType; });
    const std::uint64_t languages = descend(names, [&](std::uint32_t id) { return isNamed(id, name); });
    const ByteView data = mapped(resources_ + descend(languages, [](std::uint32_t) { return true; }), 8);
    return mapped(data.u32(0), data.u32(4)).bytes();
  }

 private:
  static constexpr std::uint64_t kSectionSize = 40;
  /// Marks an id that is the offset of a name, and an offset that is one of a directory.
  static constexpr std::uint32_t kIndirect = 0x80000000;

  /// The bytes that would be loaded at an address.
  ByteView mapped(std::uint64_t address, std::uint64_t length) const {
    for (std::uint64_t section = 0; section < sections_.size(); section += kSectionSize) {
      const std::uint64_t start = sections_.u32(section + 12);
      const std::uint64_t size = sections_.u32(section + 16);
      if (address >= start && address < start + size)
        return file_.at(sections_.u32(section + 20) + address - start, length);
    }
    throw std::out_of_range("no section holds the address");
  }

  bool isNamed(std::uint32_t id, std::string_view name) const {
    if (!(id & kIndirect)) return false;
    const std::uint64_t address = resources_ + (id & ~kIndirect);
    return text::equalsIgnoringCase(narrow(mapped(address + 2, 2 * mapped(address, 2).u16(0)).bytes()), name);
  }

  /// What the first wanted entry of a resource directory points to.
  std::uint64_t descend(std::uint64_t directory, const std::function<bool(std::uint32_t id)>& isWanted) const {
    constexpr std::uint64_t kHeaderSize = 16;
    constexpr std::uint64_t kEntrySize = 8;
    const ByteView header = mapped(resources_ + directory, kHeaderSize);
    const ByteView entries =
        mapped(resources_ + directory + kHeaderSize, (header.u16(12) + header.u16(14)) * kEntrySize);
    for (std::uint64_t entry = 0; entry < entries.size(); entry += kEntrySize) {
      if (isWanted(entries.u32(entry))) return entries.u32(entry + 4) & ~kIndirect;
    }
    throw std::out_of_range("no such resource");
  }

  ByteView file_;
  ByteView sections_;
  std::uint64_t resources_ = 0;
};

}  // namespace

std::optional<std::string_view> findCabinetResource(std::string_view executable) {
  try {
    return Executable(executable).rawData("CABINET");
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

bool ExtractEmbeddedCabFile(const std::string& executable, const std::string& destination) {
  const std::string bytes = disk::read(executable).value_or("");
  const auto resource = findCabinetResource(bytes);
  if (!resource) return true;
  const std::string cabinet = joinPath(destination, text::cat(ComputeTrailingFileName(executable), ".cab"));
  disk::write(cabinet, *resource);
  PreserveFileTimeStamp(executable, cabinet);
  return DecompressCabFile(cabinet, destination);
}
