// Objects that are stored compressed whole, as distributions now ship kernel modules (.ko.xz, .ko.zst, .ko.gz).
//
// Such an object is expanded in memory and read from there. Every other object is still read by ranges, so that a
// large library costs no more than its tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_view.h"

/// Larger than any module, and small enough that damaged or hostile data cannot exhaust memory.
inline constexpr std::uint64_t kLargestExpandedObject = std::uint64_t{256} << 20;

/// Enough of the leading bytes to tell whether an object is compressed.
inline constexpr std::uint64_t kCompressionMagicSize = 6;

/// Whether the leading bytes are those of an xz, zstd or gzip stream.
bool isCompressed(ByteView leading);

/// The expanded bytes, or nothing if they are damaged, of an unknown format, or larger than `limit`.
std::optional<std::string> expanded(std::string_view compressed, std::uint64_t limit = kLargestExpandedObject);
