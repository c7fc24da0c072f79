#include "libqmcgen/url_coding.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libqmcgen/safe_malloc.h"
#include "libqmcgen/safe_string.h"

namespace {

constexpr std::string_view kPrefix = "file://";
constexpr std::size_t kEscapeLength = 3;
constexpr int kWorkingSize = 4096;

std::string encode(std::string_view path) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string coded;
  for (const unsigned char c : path) {
    if (qm_safe_as_file_path_char(c)) {
      coded += static_cast<char>(c);
    } else {
      coded += {'%', kDigits[c / 16], kDigits[c % 16]};
    }
  }
  return coded;
}

/// The byte that the escape at the start of the text stands for; 0 if it is malformed.
char escapedByte(std::string_view text) {
  if (text.size() < kEscapeLength) return 0;
  unsigned char byte = 0;
  const char* end = text.data() + kEscapeLength;
  return std::from_chars(text.data() + 1, end, byte, 16).ptr == end ? static_cast<char>(byte) : '\0';
}

[[noreturn]] void giveUp(const char* what, int result) {
  std::fprintf(stderr, "Error translating %s. %d (%s). giving up\n", what, result, std::strerror(-result));
  std::exit(1);
}

}  // namespace

int qm_safe_as_file_path_char(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
         c == '.' || c == '_';
}

std::string pathToUrl(std::string_view path) {
  if (std::ranges::all_of(path, qm_safe_as_file_path_char)) return std::string(path);
  return std::string(kPrefix) + encode(path);
}

std::optional<std::string> urlToPath(std::string_view url) {
  if (!url.starts_with(kPrefix)) return std::string(url);
  url.remove_prefix(kPrefix.size());
  std::string path;
  while (!url.empty()) {
    const bool escaped = url.front() == '%';
    const char byte = escaped ? escapedByte(url) : url.front();
    if (byte == '\0') return std::nullopt;
    path += byte;
    url.remove_prefix(escaped ? kEscapeLength : 1);
  }
  return path;
}

int qm_translate_path_to_url(const char* in, char* out_url_buf, int out_url_buf_len, int* did_gen_url) {
  *did_gen_url = 0;
  if (out_url_buf_len <= 0) return -EOVERFLOW;
  const std::string coded = encode(in);
  std::size_t length = std::min<std::size_t>(coded.size(), out_url_buf_len - 1);
  // An escape is never cut in half.
  if (const auto escape = coded.rfind('%', length); escape != std::string::npos && escape + kEscapeLength > length) {
    length = escape;
  }
  safe_strncpy(out_url_buf, out_url_buf_len, coded.c_str(), length);
  *did_gen_url = coded.find('%') < length;
  return length == coded.size() ? static_cast<int>(length) : -EOVERFLOW;
}

int qm_translate_path_from_url(const char* in_url_path, char* out_path_buf, int out_path_buf_len, int* did_url) {
  *did_url = 0;
  if (out_path_buf_len <= 0) return -EOVERFLOW;
  const auto path = urlToPath(in_url_path);
  safe_strncpy(out_path_buf, out_path_buf_len, path ? path->c_str() : "", out_path_buf_len);
  if (!path) return -EPROTO;
  if (path->size() >= static_cast<std::size_t>(out_path_buf_len)) return -EOVERFLOW;
  *did_url = std::string_view(in_url_path).starts_with(kPrefix);
  return static_cast<int>(path->size());
}

std::string qm_path_to_url_or_exit(const std::string& in) {
  std::array<char, kWorkingSize - kPrefix.size()> buffer;
  int coded = 0;
  const int result = qm_translate_path_to_url(in.c_str(), buffer.data(), buffer.size(), &coded);
  if (result < 0) giveUp("path to url", result);
  return std::string(coded ? kPrefix : "") + buffer.data();
}

std::string qm_url_to_path_or_exit(const std::string& url) {
  std::array<char, kWorkingSize> buffer;
  int coded = 0;
  const int result = qm_translate_path_from_url(url.c_str(), buffer.data(), buffer.size(), &coded);
  if (result < 0) giveUp("to path", result);
  return buffer.data();
}

char* qm_path_to_url_or_exit(const char* in) { return safe_strdup(qm_path_to_url_or_exit(std::string(in)).c_str()); }

char* qm_url_to_path_or_exit(const char* in) { return safe_strdup(qm_url_to_path_or_exit(std::string(in)).c_str()); }
