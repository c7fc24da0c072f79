#include "common/kept_list.h"

#include "common/files.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace {

/// Enough to tell a line by, and no more: a damaged line can be of any length.
constexpr std::size_t kShownBytes = 80;

}  // namespace

std::string shownLine(std::string_view line) {
  std::string out;
  for (const char byte : line.substr(0, kShownBytes)) {
    const auto code = static_cast<unsigned char>(byte);
    out += code >= 0x20 && code < 0x7f && code != '\\' ? std::string(1, byte) : text::format("\\x%02x", code);
  }
  if (line.size() > kShownBytes) out += text::cat("... (", line.size(), " bytes)");
  return out;
}

void readKeptList(const fs::path& file, std::string_view record, const std::function<bool(std::string_view line)>& take,
                  const std::function<void(const std::string& message)>& passOver) {
  const std::optional<std::string> bytes = readFileIfThere(file);
  if (!bytes) return;
  std::string_view rest = *bytes;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (end == std::string_view::npos) {
      passOver(
          text::cat("Passed over line ", number, " of ", file.native(), ", which has no line end: ", shownLine(line)));
    } else if (!take(line)) {
      passOver(text::cat("Passed over line ", number, " of ", file.native(), ", which names no ", record, ": ",
                         shownLine(line)));
    }
  }
}
