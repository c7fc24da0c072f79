// The small things that every unit of the repository library shares.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

class Repo;

/// The library's trace level, which debugQMRepo raises.
extern int libqmrepo_verbosity;

/// Adds to the trace level and returns what it was.
int debugQMRepo(int incr);

/// printf to standard error: for summaries above level 0, for details above level 3.
[[gnu::format(printf, 1, 2)]] void traceSummary(const char* pattern, ...);
[[gnu::format(printf, 1, 2)]] void traceDetail(const char* pattern, ...);

/// The most bytes of a file that one row of the table `inodes` holds.
constexpr int getInodeChunksize() { return 512 * 1024; }

/// A record that is not stored yet carries -1.
constexpr bool libqmrepoValidRecordId(int id) { return id > 0; }

/// The time as the columns `lmd` hold it: seconds since the epoch.
std::int64_t secondsNow();

/// The text with "." in place of everything but letters, digits, blanks, tabs and ".-+_".
std::string libqmrepo_safe_printable_string(const std::string& instring);

/// "?,?,?", for an IN clause.
std::string libqmrepo_make_bind_format_string(int numParams);

std::string toString(const auto& value) {
  std::ostringstream out;
  out << value;
  return std::move(out).str();
}
