#include "shell/frame/output.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>

namespace {

/// Whether standard output is a pipe whose reader has closed it, which is why a write failed with EPIPE.
bool readerHasGone() {
  pollfd output{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}

}  // namespace

void printHelpLines(int indent, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printLine(std::string(indent, ' '), line);
}

bool printedOutputLost() { return !std::cout.flush() && !readerHasGone(); }

std::string padded(std::string_view value, int width) {
  const std::size_t columns = std::abs(width);
  const std::string blanks(columns > value.size() ? columns - value.size() : 0, ' ');
  return width < 0 ? text::cat(value, blanks) : text::cat(blanks, value);
}

void Columns::printHeader() const {
  std::vector<std::string> titles;
  for (const Column& column : columns) titles.emplace_back(column.title);
  printCells(titles);
}

void Columns::printCells(const std::vector<std::string>& cells) const {
  std::string line(indent);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += gap;
    line += padded(cells[i], columns.at(i).width);
  }
  printLine(line);
}

std::string ctimeText(std::int64_t seconds) {
  const std::time_t time = seconds;
  std::array<char, 26> buffer{};
  return text::replaceAll(text::orEmpty(::ctime_r(&time, buffer.data())), "\n", " ");
}

std::string formatByteSize(std::int64_t bytes) {
  constexpr std::array kUnits = {"B", "KB", "MB", "GB", "TB"};
  constexpr int kStep = 1024;
  auto value = static_cast<float>(bytes);
  std::size_t unit = 0;
  for (; bytes >= kStep && unit + 1 < kUnits.size(); ++unit) {
    bytes /= kStep;
    value /= kStep;
  }
  return text::format("%.3g%s", value, kUnits[unit]);
}

PermissionDigits splitPermissionDigits(int permission) {
  return {.user = (permission >> 6) & 7, .group = (permission >> 3) & 7, .other = permission & 7};
}

std::string permissionTriplet(int digit) {
  return {digit & 4 ? 'r' : '-', digit & 2 ? 'w' : '-', digit & 1 ? 'x' : '-'};
}

std::string permissionString(int user, int group, int other) {
  return permissionTriplet(user) + permissionTriplet(group) + permissionTriplet(other);
}
