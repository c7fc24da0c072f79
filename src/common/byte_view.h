// A window on binary data that came from outside: object files, registry hives, cabinets.
//
// Every offset, size and count in such data may be a lie, so no operation here wraps or reads beyond the window.
// Cut a record out with slice() or table(), which answer with nothing when it does not fit; reading a field that is
// outside the window throws std::out_of_range. The view does not own its bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::string_view bytes, std::endian order = std::endian::little) : bytes_(bytes), order_(order) {}

  std::string_view bytes() const { return bytes_; }
  std::uint64_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  bool holds(std::uint64_t offset, std::uint64_t length) const { return offset <= size() && length <= size() - offset; }
  bool hasAt(std::uint64_t offset, std::string_view magic) const {
    return holds(offset, magic.size()) && bytes_.substr(offset, magic.size()) == magic;
  }

  std::optional<ByteView> slice(std::uint64_t offset, std::uint64_t length) const {
    if (!holds(offset, length)) return std::nullopt;
    return ByteView(bytes_.substr(offset, length), order_);
  }

  /// The bytes of `count` records that lie `stride` bytes apart.
  std::optional<ByteView> table(std::uint64_t offset, std::uint64_t count, std::uint64_t stride) const {
    if (stride != 0 && count > size() / stride) return std::nullopt;
    return slice(offset, count * stride);
  }

  /// Like slice(), for a range whose absence is an error.
  ByteView at(std::uint64_t offset, std::uint64_t length) const {
    if (const auto part = slice(offset, length)) return *part;
    throw std::out_of_range("data ends before the range that it refers to");
  }

  /// An unsigned number of at most eight bytes, in the view's byte order.
  std::uint64_t number(std::uint64_t offset, unsigned width) const {
    const std::string_view field = at(offset, width).bytes();
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value = value << 8 | static_cast<unsigned char>(field[order_ == std::endian::big ? i : width - 1 - i]);
    }
    return value;
  }
  std::uint8_t u8(std::uint64_t offset) const { return static_cast<std::uint8_t>(number(offset, 1)); }
  std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(number(offset, 2)); }
  std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(number(offset, 4)); }
  std::uint64_t u64(std::uint64_t offset) const { return number(offset, 8); }

  /// The text from the offset to its NUL, or to the end of the view if it has none.
  std::optional<std::string_view> text(std::uint64_t offset) const {
    if (offset >= size()) return std::nullopt;
    const std::string_view rest = bytes_.substr(offset);
    return rest.substr(0, rest.find('\0'));
  }

 private:
  std::string_view bytes_;
  std::endian order_ = std::endian::little;
};
