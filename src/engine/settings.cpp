/*
 * Binds each command-line option to a field of FillSettings. Values that need a check or a
 * conversion go through a small function that returns the value to store or throws, so an unfit
 * path or prefix is refused while the options are read, before any work on the job.
 */
#include "engine/settings.h"

#include <Poco/NumberParser.h>

#include <fstream>

#include "common/options/tool_failure.h"
#include "common/vocabulary/stackdefs.h"
#include "jobtools/jobcontent/image_script.h"

namespace {

int numberOf(const std::string& value) {
  constexpr char kNoThousandsSeparator = '\0';
  // Without a separator "1,000" is refused, where Poco's default would read it as 1000. Text that
  // is no number makes parse() throw.
  return Poco::NumberParser::parse(value, kNoThousandsSeparator);
}

std::string safePrefix(const std::string& value) {
  // The length alone refuses an empty prefix and "/".
  if (value.size() < 2) throw ToolFailure("--prefix must be present.");
  if (!image_script::isScratchRoot(value)) {
    throw ToolFailure("--prefix must be present and non-empty and not 'dangerous'.");
  }
  return value;
}

std::string readableLibdirs(const std::string& path) {
  if (!std::ifstream(path)) throw ToolFailure("--libdirs must exist and be readable.");
  return path;
}

std::vector<std::string> seedLinesOf(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // The loop ends at the end of the file or at an error. A file that could not be opened never
  // reaches its end, so this one test covers both, while an empty file passes and gives no lines.
  if (!file.eof()) throw ToolFailure("--envseed must exist and be readable.");
  return lines;
}

// The handler keeps a reference to `target`, so the settings must outlive the option table. If
// `convert` throws, the target keeps its old value.
template <class Value>
OptionHandler converted(Value& target, Value (*convert)(const std::string&)) {
  return [&target, convert](const std::string&, const std::string& value) { target = convert(value); };
}

}  // namespace

OptionTable FillSettings::options() {
  const auto keepIfValid = [this](const std::string&, const std::string& instruction) {
    if (isValidStackSpecification(instruction)) postops.push_back(instruction);
  };
  return {
      {"db", "d", "Use named Repository", "REPO", option::anyText(database)},
      {"jobID", "j", "ID of Job", "JOBID", converted(jobID, numberOf), OptionUse::Required},
      {"output", "o", "generate storegetfile commands", "", option::flag(output)},
      {"getfile", "", "path to storegetfile", "PATH", option::anyText(storegetfile)},
      {"prefix", "", "prefix used by storegetfile (default ${root})", "PREFIX", converted(prefix, safePrefix)},
      {"libdirs", "", "path to input file containing list of library directories", "PATH",
       converted(libdirs, readableLibdirs), OptionUse::Required},
      {"envseed", "", "path to input file containing list of files to seed the guest envrionment", "PATH",
       converted(seedLines, seedLinesOf)},
      {"discover", "", "path to output file that will be populated with application data", "PATH",
       option::anyText(discover)},
      {"postop", "",
       "additional stack instruction specified by the job build (processed after all recipe instructions)",
       "INSTRUCTION", keepIfValid, OptionUse::Repeatable},
      {"packagedep", "p", "resolve package dependencies when blueprinting", "", option::flag(packagedep)},
  };
}
