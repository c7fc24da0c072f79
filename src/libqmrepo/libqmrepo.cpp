/*
 * Keeps the library's trace level and offers small helpers for time, text and SQL placeholders.
 */
#include "libqmrepo/libqmrepo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <utility>

int libqmrepo_verbosity = 0;

// The sum is stored and the old level handed back, so a negative step lowers the level and 0 just
// reads it.
int debugQMRepo(int incr) { return std::exchange(libqmrepo_verbosity, libqmrepo_verbosity + incr); }

void traceSummary(const char* pattern, ...) {
  if (libqmrepo_verbosity <= 0) return;
  va_list arguments;
  va_start(arguments, pattern);
  std::vfprintf(stderr, pattern, arguments);
  va_end(arguments);
}

void traceDetail(const char* pattern, ...) {
  if (libqmrepo_verbosity <= 3) return;
  va_list arguments;
  va_start(arguments, pattern);
  std::vfprintf(stderr, pattern, arguments);
  va_end(arguments);
}

std::int64_t secondsNow() { return std::time(nullptr); }

std::string libqmrepo_safe_printable_string(const std::string& instring) {
  constexpr std::string_view kPrintable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\t .-+_";
  std::string printable = instring;
  // Works byte by byte: a character of two bytes in UTF-8 becomes two dots.
  std::ranges::replace_if(
      printable, [&](char c) { return kPrintable.find(c) == std::string_view::npos; }, '.');
  return printable;
}

std::string libqmrepo_make_bind_format_string(int numParams) {
  std::string marks;
  // A comma precedes each mark but the first; 0 gives an empty text.
  for (int i = 0; i < numParams; ++i) marks += i == 0 ? "?" : ",?";
  return marks;
}
