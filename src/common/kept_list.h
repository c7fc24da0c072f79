// Reading back a list that a daemon keeps on disk for the next one: a record a line, each with its line end, the file
// replaced whole at every change (replaceFile).
//
// What is read back may not be what was written: the file can have been edited, damaged or cut off since. So every
// line that its reader cannot parse is named in the log by its number, and so is a last line without its end, which
// no whole replacement leaves. Only a missing file is an empty list: one that is there and cannot be read is no list
// of nothing, since the next write would replace what it holds.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

/// What a list holds as a log can carry it: in one line of printable ASCII, any other byte as \xNN, and cut short if
/// it is long.
std::string shownLine(std::string_view line);

/// Hands each whole line of the list, without its end, to `take`, which returns whether it is one of the list's. For
/// every line that is not, `passOver` gets a log line: "Passed over line 3 of FILE, which names no " `record` ": "
/// and the line, shown in printable ASCII and cut short if it is long. Throws std::system_error if the file is there
/// and cannot be read.
void readKeptList(const std::filesystem::path& file, std::string_view record,
                  const std::function<bool(std::string_view line)>& take,
                  const std::function<void(const std::string& message)>& passOver);
