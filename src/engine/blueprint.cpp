#include "engine/blueprint.h"

#include <sysexits.h>
#include <unistd.h>

#include <system_error>

#include "engine/job_run.h"
#include "jobtools/jobcontent/lines.h"
#include "jobtools/jobcontent/list_file.h"
#include "jobtools/jobcontent/tool_support.h"

namespace {

std::vector<std::string> loaderCommand(const JobRun& run, const std::string& seedFile) {
  const std::pair<const char*, std::string> options[] = {
      {"--db", run.settings.database},
      {"--familyid", std::to_string(run.familyID())},
      {"--jobid", std::to_string(run.settings.jobID)},
      {"--reqlistapp", paths::installed("libexec/storegetreqlist")},
      {"--root", run.settings.prefix},
      {"--arch", run.architecture()},
      {"--sodeps", paths::installed("libexec/sodeps")},
      {"--sodepsconfig", run.settings.libdirs},
      {"--fileids", seedFile},
  };
  std::vector<std::string> command = {paths::installed("libexec/contentload")};
  for (const auto& [name, value] : options) command.insert(command.end(), {name, value});
  return command;
}

bool runLoader(JobRun& run, const std::string& seedFile) {
  const std::vector<std::string> command = loaderCommand(run, seedFile);
  try {
    const Captured result = runTool(command);
    // What follows the last line feed was cut short, and must not be run.
    std::vector<std::string> lines = text::split(result.output, '\n');
    run.scriptLines.insert(run.scriptLines.end(), lines.begin(), lines.end() - 1);
    if (result.status != 0)
      run.log.error("Command '", commandText(command), "' failed with status ", result.status, '.');
    return result.status == 0;
  } catch (const std::system_error& failure) {
    run.log.error("Error on popen of '", commandText(command), "\n'", because(failure.code().message()));
    return false;
  }
}

bool loadSeeds(JobRun& run, const std::vector<std::string>& seedLines) {
  const std::string seeds =
      text::cat(tripleLine(run.baseFile.pathname, run.baseFile.fileID), '\n', text::join(seedLines, "\n"), '\n');
  const std::string path = text::cat("/tmp/jobfill_seedfiles_", run.settings.jobID, "_tmp.", getpid());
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
