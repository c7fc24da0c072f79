#include "winharvest/inf/line_filter.h"

#include "winharvest/base/strings.h"

std::string filterLines(std::string_view bytes, const std::function<bool(std::string_view line)>& keep) {
  constexpr std::size_t kPieceSize = 1024;
  const bool wide = bytes.starts_with(kByteOrderMark);
  const std::size_t unit = wide ? 2 : 1;
  std::string kept(wide ? kByteOrderMark : "");
  bytes.remove_prefix(kept.size());
  while (!bytes.empty()) {
    std::size_t last = 0;
    while (bytes[last] != '\n' && last + unit < std::min(bytes.size(), kPieceSize)) last += unit;
    const std::string_view line = bytes.substr(0, last + unit);
    if (wide ? keep(narrow(line)) : keep(line)) kept += line;
    bytes.remove_prefix(line.size());
  }
  return kept;
}
