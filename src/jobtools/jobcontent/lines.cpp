/*
 * Reads lines, fields and triples from C streams and writes the two line formats. The readers give
 * the same empty result at the end of the input and on a read error, so a caller that must tell
 * them apart has to ask ferror() of the stream.
 */
#include "jobtools/jobcontent/lines.h"

#include <cstdlib>

#include "common/files.h"
#include "common/text.h"
#include "libqmcgen/url_coding.h"

void StreamCloser::operator()(std::FILE* stream) const {
  if (stream != stdin) std::fclose(stream);
}

// The "e" closes the file on exec, so programs started later do not inherit it.
InputStream openInput(const std::string& path) { return InputStream(std::fopen(path.c_str(), "re")); }

InputStream openText(std::string& text) {
  InputStream stream(fmemopen(text.data(), text.size(), "r"));
  if (!stream) throwSystemError("fmemopen");
  return stream;
}

std::optional<std::string> readLine(std::FILE* stream) {
  std::string line;
  for (int c; !line.ends_with('\n') && (c = getc_unlocked(stream)) != EOF;) line += static_cast<char>(c);
  // A last line without a line feed is still returned, but a line cut short by a read error is
  // dropped.
  if (line.empty() || std::ferror(stream)) return std::nullopt;
  return line;
}

std::string read_field(std::FILE* stream, std::string_view separators) {
  std::string field;
  for (int c; (c = getc_unlocked(stream)) != EOF;) {
    if (separators.find(static_cast<char>(c)) == std::string_view::npos) {
      field += static_cast<char>(c);
    } else if (!field.empty()) {
      // The separator that ends a field is consumed, and leading ones are skipped, so "12||a"
      // gives "12" and "a" with no empty field between.
      break;
    }
  }
  return std::ferror(stream) ? std::string() : field;
}

std::optional<std::int64_t> wholeNumber(const std::string& text, int base) {
  char* end = nullptr;
  const std::int64_t number = std::strtoll(text.c_str(), &end, base);
  // "12x" is refused because the end is not reached. A number out of range comes back as the limit
  // to which strtoll clamps it.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

std::string dentryLine(std::int64_t dentry, const std::string& path) {
  return text::cat(dentry, '|', qm_path_to_url_or_exit(path));
}

std::string tripleLine(const std::string& path, std::int64_t dentry) {
  return text::cat(qm_path_to_url_or_exit(path), " 0 ", dentry);
}

std::optional<Triple> readTriple(std::FILE* stream) {
  std::string path = read_field(stream, kBlankMode);
  const auto inode = text::toNumber<std::int64_t>(read_field(stream, kBlankMode));
  const auto dentry = text::toNumber<int>(read_field(stream, kBlankMode));
  if (!inode || !dentry) return std::nullopt;
  return Triple{std::move(path), *dentry};
}
