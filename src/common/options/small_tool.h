// The skeleton of the small tools: a record of options, a strict walk over the command line, and status 1 for every
// failure. There is no generated help. toolkit/repository_tool.h adds the repository and the family.
//
//     int run(int argc, char** argv) {
//       OptionData options;
//       std::string inputFile;
//       options.parseCommandLine(argc, argv, {options.familyOptions(), {options.dbOption(), {"input-file", ...}}});
//       ...
//     }
//     int main(int argc, char** argv) { return runSmallTool("name", run, argc, argv); }
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "common/options/option_table.h"
#include "common/options/tool_failure.h"
#include "common/paths.h"

/// What becomes of a word that is no option.
enum class OtherWords { Refuse, Ignore };

/// The options that many tools have. A tool with more derives from it.
struct OptionData {
  /// --family-id, --family-name, --family-version and --family-arch.
  OptionTable familyOptions();
  OptionRow dbOption();
  OptionRow verboseOption();
  /// Prints "Usage: NAME [OPTIONS]" and the text, and ends the run with status 0.
  OptionRow helpOption(const char* usage);

  /// Sets `appName` and runs the handlers of the tables. Throws Poco's option errors.
  void parseCommandLine(int argc, const char* const* argv, std::initializer_list<OptionTable> tables,
                        OtherWords otherWords = OtherWords::Refuse);

  std::string appName;
  std::string dbName = paths::repository();
  int familyID = -1;
  std::string familyName;
  std::string familyVersion;
  std::string familyArch;
  bool verbose = false;
};

namespace option {

/// As `regularFile` and `directory`, in the small tools' manner: the reason is a line of its own on standard error,
/// and the error says "VALUE is invalid.".
OptionHandler reportedFile(std::string& target);
OptionHandler reportedDirectory(std::string& target);

}  // namespace option

/// Returns the run's status. What the run throws becomes a line on standard error and status 1: the text of a
/// ToolFailure (no line if it is empty) or of a Poco exception, and otherwise "Unhandled exception in WORD.".
int runSmallTool(const std::string& word, const std::function<int(int, char**)>& run, int argc, char** argv);
