// What commands print: lines, columns, and the texts of times, sizes and permissions.
//
// Scripts read this output, so nothing is ever cut: a value that is too long pushes the rest of its line aside.
#pragma once

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

/// Texts, characters and integers as one line. The two streams keep their order when they go to one file.
void printLine(const auto&... pieces) { std::cout << text::cat(pieces..., '\n'); }
void printError(const auto&... pieces) { std::cerr << text::cat(pieces..., '\n'); }

void printHelpLines(int indent, const std::vector<std::string>& lines);

/// Flushes standard output, and tells whether anything printed was lost. What a reader left unread when it closed the
/// pipe, as `head` does, was not lost: the reader had all that it wanted.
bool printedOutputLost();

/// As in printf, a value stands at the right of its width, and at the left of a negative one.
std::string padded(std::string_view value, int width);
inline std::string padded(std::int64_t value, int width) { return padded(std::to_string(value), width); }

struct Column {
  std::string_view title;
  int width = 0;
};

/// The layout of a listing: `const Columns kTable{{{"id", 6}, {"name", -24}}};`
struct Columns {
  std::vector<Column> columns;
  std::string_view gap = " ";
  std::string_view indent = {};

  void printHeader() const;
  /// One text or integer for each column.
  void printRow(const auto&... cells) const { printCells({text::cat(cells)...}); }
  void printCells(const std::vector<std::string>& cells) const;
};

/// What is said of a row stands below it, past the column of the ids.
inline constexpr std::string_view kDetailIndent = "       ";

void printDetail(std::string_view label, const auto& value) {
  printLine(kDetailIndent, padded(label, -14), ": ", value);
}

/// The local time as ctime writes it, with a blank in the place of its newline.
std::string ctimeText(std::int64_t seconds);

/// Three significant digits and a binary unit: "1.5KB".
std::string formatByteSize(std::int64_t bytes);

/// The three octal digits of a permission.
struct PermissionDigits {
  int user = 0;
  int group = 0;
  int other = 0;
};

PermissionDigits splitPermissionDigits(int permission);
/// "r-x" for 5.
std::string permissionTriplet(int digit);
/// "rwxr-x---" for 7, 5, 0.
std::string permissionString(int user, int group, int other);
inline std::string permissionString(const PermissionDigits& digits) {
  return permissionString(digits.user, digits.group, digits.other);
}
