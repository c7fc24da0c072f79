// The scripts' library, scripts/lib, holds what the scripts source: whatever a file there did as it was read would be
// done to every script that sources it, before the script had looked at what it was given.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "support/programs.h"

namespace fs = std::filesystem;

namespace {

// Prints the state of the shell that a sourced file could change, the file's own functions aside, before and after
// it is sourced. Only builtins run, and PATH leads nowhere, so that a program that the file starts says so.
constexpr const char* kBeforeAndAfter = R"(
PATH=/nonexistent file=$1
shift
state() {
  local name
  for name in $(compgen -v); do
    case $name in
      BASH* | EPOCH* | FUNCNAME | LINENO | PIPESTATUS | RANDOM | SECONDS | SRANDOM | _ | name | file | before | after) ;;
      *) declare -p "$name" ;;
    esac
  done
  alias -p
  trap -p
  set +o
  shopt -p
  umask
  pwd
  echo /proc/self/fd/*
}
before=$(state)
. "$file"
after=$(state)
printf '%s\n' "$before" "--- sourced ---" "$after"
)";

/// The lines of one that the other lacks.
std::vector<std::string> linesMissingIn(const std::vector<std::string>& lines, const std::vector<std::string>& other) {
  const std::set<std::string> others(other.begin(), other.end());
  std::vector<std::string> missing;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(missing),
               [&](const std::string& line) { return !others.contains(line); });
  return missing;
}

}  // namespace

TEST(Scripts, AFileThatTheyShareDefinesFunctionsAndNothingElse) {
  std::set<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(sourcePath("scripts/lib"))) files.insert(entry.path());
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().native());
    const Captured sourced = capture({.arguments = {"env", "-i", "bash", "--noprofile", "--norc", "-c", kBeforeAndAfter,
                                                    "bash", file, "an argument"}});
    EXPECT_EQ(sourced.status, 0);
    EXPECT_EQ(sourced.errors, "");
    const std::vector<std::string> lines = text::split(text::trim(sourced.output, "\n"), '\n');
    const auto middle = std::find(lines.begin(), lines.end(), "--- sourced ---");
    if (middle == lines.end()) {
      ADD_FAILURE() << "it ended the shell: " << sourced.output;
      continue;
    }
    const std::vector<std::string> before(lines.begin(), middle), after(middle + 1, lines.end());
    EXPECT_THAT(linesMissingIn(after, before), testing::IsEmpty()) << "what sourcing it set";
    EXPECT_THAT(linesMissingIn(before, after), testing::IsEmpty()) << "what sourcing it took away";
  }
}
