// The two line formats in which the job tools name stored files to each other.
//
//   dentry line   DENTRY|PATH
//   triple line   PATH INODE DENTRY
//
// A path that holds anything but letters, digits and "/-._" is written in file-URL form. No line has a length limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct StreamCloser {
  void operator()(std::FILE* stream) const;
};
/// Unlike an istream, a C stream tells a read error from the end of its input, on standard input too.
using InputStream = std::unique_ptr<std::FILE, StreamCloser>;

/// Null, with errno set, if the file cannot be opened.
InputStream openInput(const std::string& path);
/// Reads the text, which must outlive the stream.
InputStream openText(std::string& text);

/// The next line with its line feed, if it has one; nothing at the end of the input or on a read error.
std::optional<std::string> readLine(std::FILE* stream);

inline constexpr std::string_view kBlankMode = " \t\n\r\v\f";
inline constexpr std::string_view kBarMode = "|\n\r";

/// The next run of characters between separators; empty at the end of the input or on a read error.
std::string read_field(std::FILE* stream, std::string_view separators);

/// The number that the whole text spells as `strtoll` reads it: base 0 means decimal, 0x hexadecimal or 0 octal. An
/// empty text is 0.
std::optional<std::int64_t> wholeNumber(const std::string& text, int base = 0);

/// Neither has a line feed.
std::string dentryLine(std::int64_t dentry, const std::string& path);
std::string tripleLine(const std::string& path, std::int64_t dentry);

struct Triple {
  /// As it was written, perhaps in file-URL form.
  std::string path;
  int dentry;
};

/// The next triple of a list file; nothing at its end, or where it does not go on with a path and two decimal numbers.
std::optional<Triple> readTriple(std::FILE* stream);
