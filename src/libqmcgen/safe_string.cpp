#include "libqmcgen/safe_string.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

template <class Number>
int convert(Number (*parse)(const char*, char**, int), const char* text, char** endOut, int base, Number* valueOut) {
  char* end = const_cast<char*>(text);
  errno = 0;
  const Number value = parse(text, &end, base);
  if (end == text) return EINVAL;
  *valueOut = value;
  if (endOut) *endOut = end;
  return errno;
}

}  // namespace

char* safe_strncpy(char* out, std::size_t out_len, const char* in, std::size_t copy_amount) {
  if (out_len == 0) return out;
  *std::copy_n(in, ::strnlen(in, std::min(copy_amount, out_len - 1)), out) = '\0';
  return out;
}

int safe_strtol(const char* str_in, char** end_number_out, int number_base, long* value_out) {
  return convert(std::strtol, str_in, end_number_out, number_base, value_out);
}

int safe_strtoll(const char* str_in, char** end_number_out, int number_base, long long* value_out) {
  return convert(std::strtoll, str_in, end_number_out, number_base, value_out);
}

std::size_t getATokenFromAString(const std::string& string_in, std::size_t start_index, std::string& token_out,
                                 const std::string& separator) {
  token_out.clear();
  if (start_index >= string_in.size()) return std::string::npos;
  if (string_in.compare(start_index, separator.size(), separator) == 0) {
    if (start_index == 0) return 1;
    ++start_index;
  }
  const std::size_t end = string_in.find(separator, start_index);
  token_out = string_in.substr(start_index, end - start_index);
  return end;
}

std::string escapeAndWrapSingleQuote(const std::string& inputString) {
  std::string word = "'";
  for (const char c : inputString) {
    if (c == '\'') {
      word += R"('"'"')";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string shellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_of(" \t\n\"'`$\\&|;<>()[]{}*?!#~") == std::string::npos;
  return plain ? text : escapeAndWrapSingleQuote(text);
}
