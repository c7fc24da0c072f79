#include "engine/blueprint.h"

#include <sysexits.h>
#include <unistd.h>

#include <system_error>

#include "engine/job_run.h"
#include "jobtools/jobcontent/lines.h"
#include "jobtools/jobcontent/list_file.h"
#include "jobtools/jobcontent/tool_support.h"
#include "libqmcgen/safe_string.h"

namespace {

struct LoaderCommand {
  void add(const char* option, const std::string& value) { add(option, value, shellWord(value)); }
  void addQuoted(const char* option, const std::string& value) { add(option, value, escapeAndWrapSingleQuote(value)); }
  void add(const char* option, const std::string& value, const std::string& word) {
    arguments.insert(arguments.end(), {option, value});
    shown += text::cat(' ', option, ' ', word);
  }

  std::vector<std::string> arguments = {paths::installed("libexec/contentload")};
  /// For messages, as a shell would take it.
  std::string shown = commandText(arguments);
};

LoaderCommand loaderCommand(const JobRun& run, const std::string& seedFile) {
  LoaderCommand command;
  command.add("--db", run.settings.database);
  command.add("--familyid", std::to_string(run.familyID()));
  command.add("--jobid", std::to_string(run.settings.jobID));
  command.add("--reqlistapp", paths::installed("libexec/storegetreqlist"));
  command.addQuoted("--root", run.settings.prefix);
  command.add("--arch", run.architecture());
  command.add("--sodeps", paths::installed("libexec/sodeps"));
  command.addQuoted("--sodepsconfig", run.settings.libdirs);
  command.addQuoted("--fileids", seedFile);
  return command;
}

bool runLoader(JobRun& run, const std::string& seedFile) {
  const LoaderCommand command = loaderCommand(run, seedFile);
  try {
    const Captured result = runTool(command.arguments);
    // What follows the last line feed was cut short, and must not be run.
    std::vector<std::string> lines = text::split(result.output, '\n');
    run.scriptLines.insert(run.scriptLines.end(), lines.begin(), lines.end() - 1);
    if (result.status != 0) run.log.error("Command '", command.shown, "' failed with status ", result.status, '.');
    return result.status == 0;
  } catch (const std::system_error& failure) {
    run.log.error("Error on popen of '", command.shown, "\n'", because(failure.code().message()));
    return false;
  }
}

bool loadSeeds(JobRun& run, const std::vector<std::string>& seedLines) {
  const std::string seeds =
      text::cat(tripleLine(run.baseFile.pathname, run.baseFile.fileID), '\n', text::join(seedLines, "\n"), '\n');
  const std::string path = temporaryPath(text::cat("jobfill_seedfiles_", run.settings.jobID, "_tmp.", getpid()));
  unlink(path.c_str());
  try {
    const ListFile seedFile(path);
    seedFile.descriptor().write(seeds);
    return runLoader(run, path);
  } catch (const std::system_error&) {
    run.log.error("Error creating input file '", path, "' for blueprint engine.");
    return false;
  }
}

/// The number after each line's second blank.
std::vector<int> fileIdsOfSeedLines(const std::vector<std::string>& lines) {
  std::vector<int> ids;
  for (const std::string& line : lines) {
    const auto secondBlank = line.find(' ', line.find(' ') + 1);
    if (secondBlank != std::string::npos) ids.push_back(leadingNumber(line.substr(secondBlank), 10).value_or(0));
  }
  return ids;
}

}  // namespace

std::vector<std::string> makeSeedLines(const std::vector<QMFileInfo>& files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const QMFileInfo& file : files) lines.push_back(tripleLine(file.pathname, file.fileID));
  return lines;
}

int doBlueprint(JobRun& run, const std::vector<std::string>& seedLines) {
  if (seedLines.empty()) {
    run.log.warning("JobFill::doBlueprint: Nothing to do.");
    return 0;
  }
  // contentload writes to the same job, and numbers its own rows.
  run.contents.commit();
  const bool complete = loadSeeds(run, seedLines);
  const bool caughtUp = run.contents.catchUp();
  if (!complete) return -1;
  return caughtUp ? 0 : EX_CONFIG;
}

int runBlueprintPathname(JobRun& run, const std::string& path) {
  const auto id = run.resolve(path);
  return id ? doBlueprint(run, {tripleLine(path, *id)}) : 0;
}

int runBlueprintFileID(JobRun& run, int id) {
  const auto file = run.fileWithID(id);
  return file ? doBlueprint(run, makeSeedLines({*file})) : 0;
}

int runEnvironmentSeeds(JobRun& run) {
  const std::vector<std::string>& lines = run.settings.seedLines;
  if (lines.empty()) return 0;
  if (run.recipe.getRecipeType().getName() != QM_RECIPE_TYPE_STANDARD && !run.isWindowsFamily()) {
    return doBlueprint(run, lines);
  }
  int result = 0;
  for (const int id : fileIdsOfSeedLines(lines)) {
    result = run.contents.add(addFileToJobContents, id);
    if (result < 0) run.log.error("FileID ", id, " not added to jobID ", run.settings.jobID, ", rc = ", result);
  }
  return result;
}
