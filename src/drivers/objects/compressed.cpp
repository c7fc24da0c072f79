#include "drivers/objects/compressed.h"

#include <dlfcn.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <span>

namespace {

/// A library that is loaded only when it is first needed. The job tools that read objects start many times in every
/// build, and most builds meet no compressed object, so they should not pay for loading the xz and zstd decoders.
/// zlib is linked, because the repository library loads it anyway.
class LazyLibrary {
 public:
  explicit LazyLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

  /// Null when the library or the function is missing.
  template <auto declared>
  auto function(const char* name) const {
    using Pointer = decltype(declared);
    return handle_ ? reinterpret_cast<Pointer>(dlsym(handle_.get(), name)) : Pointer{};
  }

 private:
  struct Closer {
    void operator()(void* handle) const { dlclose(handle); }
  };
  std::unique_ptr<void, Closer> handle_;
};

// Debian's names of the libraries whose headers we compile against.
const LazyLibrary& xzLibrary() {
  static const LazyLibrary library("liblzma.so.5");
  return library;
}
const LazyLibrary& zstdLibrary() {
  static const LazyLibrary library("libzstd.so.1");
  return library;
}

constexpr std::string_view kXzMagic(
    "\xFD"
    "7zXZ\0",
    6);
constexpr std::string_view kZstdMagic("\x28\xB5\x2F\xFD", 4);
/// A zstd stream may open with a skippable frame. Its magic is one of sixteen, which differ in the low four bits of
/// their first byte.
constexpr std::string_view kZstdSkippableMagic("\x50\x2A\x4D\x18", 4);
constexpr std::uint8_t kSkippableFreeBits = 0x0F;
constexpr std::string_view kGzipMagic("\x1F\x8B", 2);

/// How much the output grows at a time.
constexpr std::size_t kStep = std::size_t{1} << 20;

/// The expanded bytes, which grow by steps up to the limit.
class Output {
 public:
  explicit Output(std::uint64_t limit) : limit_(limit) {}

  /// Room for more, or an empty span when the limit is reached.
  std::span<std::uint8_t> room() {
    used_ = bytes_.size();
    bytes_.resize(std::min<std::uint64_t>(limit_, used_ + kStep));
    return {reinterpret_cast<std::uint8_t*>(bytes_.data()) + used_, bytes_.size() - used_};
  }
  /// After a step of the decoder, which left that much of the room unused.
  void unused(std::size_t left) { bytes_.resize(bytes_.size() - left); }

  std::string take() && { return std::move(bytes_); }

 private:
  std::uint64_t limit_;
  std::size_t used_ = 0;
  std::string bytes_;
};

const std::uint8_t* bytesOf(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::optional<std::string> expandXz(std::string_view compressed, std::uint64_t limit) {
  const auto start = xzLibrary().function<&lzma_stream_decoder>("lzma_stream_decoder");
  const auto code = xzLibrary().function<&lzma_code>("lzma_code");
  const auto end = xzLibrary().function<&lzma_end>("lzma_end");
  if (!start || !code || !end) return std::nullopt;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (start(&stream, std::numeric_limits<std::uint64_t>::max(), LZMA_CONCATENATED) != LZMA_OK) return std::nullopt;
  const std::unique_ptr<lzma_stream, decltype(end)> ending(&stream, end);
  stream.next_in = bytesOf(compressed);
  stream.avail_in = compressed.size();
  Output output(limit);
  for (lzma_ret result = LZMA_OK; result != LZMA_STREAM_END;) {
    const auto room = output.room();
    if (room.empty() || result != LZMA_OK) return std::nullopt;
    stream.next_out = room.data();
    stream.avail_out = room.size();
    result = code(&stream, LZMA_FINISH);
    output.unused(stream.avail_out);
  }
  return std::move(output).take();
}

std::optional<std::string> expandZstd(std::string_view compressed, std::uint64_t limit) {
  const auto create = zstdLibrary().function<&ZSTD_createDStream>("ZSTD_createDStream");
  const auto release = zstdLibrary().function<&ZSTD_freeDStream>("ZSTD_freeDStream");
  const auto decompress = zstdLibrary().function<&ZSTD_decompressStream>("ZSTD_decompressStream");
  const auto isError = zstdLibrary().function<&ZSTD_isError>("ZSTD_isError");
  if (!create || !release || !decompress || !isError) return std::nullopt;
  const std::unique_ptr<ZSTD_DStream, decltype(release)> stream(create(), release);
  if (!stream) return std::nullopt;
  ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
  Output output(limit);
  // The decoder answers 0 when a frame is complete and all of it is out.
  for (std::size_t result = 1; result != 0 || input.pos < input.size;) {
    const auto room = output.room();
    if (room.empty()) return std::nullopt;
    ZSTD_outBuffer out{room.data(), room.size(), 0};
    result = decompress(stream.get(), &out, &input);
    output.unused(out.size - out.pos);
    if (isError(result)) return std::nullopt;
    const bool starved = input.pos == input.size && out.pos < out.size;
    if (result != 0 && starved) return std::nullopt;
  }
  // Cut short after a skippable frame, a stream looks complete and gives nothing, which is no object either.
  std::string bytes = std::move(output).take();
  return bytes.empty() ? std::nullopt : std::optional(std::move(bytes));
}

std::optional<std::string> expandGzip(std::string_view compressed, std::uint64_t limit) {
  // A gzip header rather than a bare zlib stream.
  constexpr int kGzipWindow = 16 + MAX_WBITS;
  if (compressed.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindow) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, decltype(&inflateEnd)> ending(&stream, inflateEnd);
  stream.next_in = const_cast<Bytef*>(bytesOf(compressed));
  stream.avail_in = static_cast<uInt>(compressed.size());
  Output output(std::min<std::uint64_t>(limit, std::numeric_limits<uInt>::max()));
  for (int result = Z_OK; result != Z_STREAM_END;) {
    const auto room = output.room();
    if (room.empty() || result != Z_OK) return std::nullopt;
    stream.next_out = room.data();
    stream.avail_out = static_cast<uInt>(room.size());
    result = inflate(&stream, Z_NO_FLUSH);
    output.unused(stream.avail_out);
  }
  return std::move(output).take();
}

/// A format by the bytes that open its stream, of which the free bits of the first byte may be anything.
struct Format {
  std::string_view magic;
  std::optional<std::string> (*expand)(std::string_view compressed, std::uint64_t limit);
  std::uint8_t freeBits = 0;

  bool opens(ByteView leading) const {
    const auto first = static_cast<std::uint8_t>(magic.front());
    return leading.hasAt(1, magic.substr(1)) && (leading.u8(0) | freeBits) == (first | freeBits);
  }
};
constexpr std::array kFormats{
    Format{kXzMagic, expandXz},
    Format{kZstdMagic, expandZstd},
    Format{kZstdSkippableMagic, expandZstd, kSkippableFreeBits},
    Format{kGzipMagic, expandGzip},
};
static_assert(std::ranges::all_of(kFormats,
                                  [](const Format& format) { return format.magic.size() <= kCompressionMagicSize; }));

const Format* formatOf(ByteView leading) {
  const auto found = std::ranges::find_if(kFormats, [&](const Format& format) { return format.opens(leading); });
  return found == kFormats.end() ? nullptr : &*found;
}

}  // namespace

bool isCompressed(ByteView leading) { return formatOf(leading) != nullptr; }

std::optional<std::string> expanded(std::string_view compressed, std::uint64_t limit) {
  const Format* format = formatOf(ByteView(compressed));
  return format ? format->expand(compressed, limit) : std::nullopt;
}
