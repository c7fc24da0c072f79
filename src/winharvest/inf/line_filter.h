// Drops lines from INF text and leaves every other byte as it is, in 8-bit and in UTF-16 files alike.
#pragma once

#include <functional>
#include <string>
#include <string_view>

/// `keep` sees each line as 8-bit text. A line of more than 1024 bytes is judged in pieces of that size.
std::string filterLines(std::string_view bytes, const std::function<bool(std::string_view line)>& keep);
