/*
 * Turns the job's contents into a shell script. The files are read in sequence order and sorted by
 * path, and a directory walk then puts the directories above each file into the same output list
 * just before it. The walk also adds stored directories to the job, so the list is complete, and
 * the additions committed, before any text is printed. The text is a plain list, or that list
 * framed as input to the writer command with a check of its status.
 */
#include "engine/script.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unordered_set>

#include "common/options/tool_failure.h"
#include "engine/job_run.h"
#include "jobtools/jobcontent/image_script.h"
#include "jobtools/jobcontent/leading_directories.h"
#include "jobtools/jobcontent/lines.h"

namespace {

/// Status 2 means that some entries could not be written, which does not fail the script.
constexpr std::string_view kStatusCheck = R"(exit_code=$?
if [ $exit_code -ne 0 -a $exit_code -ne 2 ] ; then
    echo "Error: storegetfile quit with code $exit_code" 1>&2
    exit 1
fi
)";

// One line of the script's list. An entry with a command has the id 0, since no stored file stands
// behind it.
struct OutputFile {
  int id;
  std::string path;
  /// For a directory that no family stores: the command that makes it, in place of a stored entry's line.
  std::string command = {};

  std::string line() const { return command.empty() ? dentryLine(id, path) : command; }
};

/// Adds the directories that it finds to the job, and to the script's list.
class JobDirectories : public LeadingDirectoryWalk {
 public:
  JobDirectories(JobRun& run, std::vector<OutputFile>& output)
      : LeadingDirectoryWalk(run.repo(), run.familyID(), run.familyID()), run_(run), output_(output) {}

 private:
  void report(Step step, const std::string& subject, const std::string& detail) override {
    const Log& log = run_.log;
    const auto shown = [&] { return image_script::joinPath("/", subject); };
    switch (step) {
      case Step::NoSlash:
        return log.warning("Directory ", subject, " has no slashes so no directories can be created.");
      case Step::DirectlyUnderRoot: return log.debug("Directory /: nothing to do");
      case Step::Starting: return log.notice("Building directories for ", shown());
      case Step::ParentKnown: return log.debug("Directory already known: ", shown(), ", Base directory: ", subject);
      case Step::AncestorKnown: return log.debug("Directory already known:", subject);
      case Step::LookupFailed: return log.error("Error accessing repository with ", subject, ", Error : ", detail);
      case Step::NotStored: return log.warning("Failed to find ", subject, ", in repository ");
      case Step::NotInFamily: return log.error("Failed to find ", subject, ", in family ", run_.familyID());
      case Step::FromFilesFamily:
        return log.notice("Directory ", subject, " is taken from the family of ", detail,
                          ", since the recipe's family has none.");
      case Step::BelowLink:
        return log.error("Directory ", subject, " is not made, since a family stores ", detail,
                         " as a link, which would lead it elsewhere.");
      case Step::Made: return log.warning(detail);
    }
  }

  // Knows only what place() and make() have recorded during this walk. A directory that the job
  // itself lists is not entered here, so it can reach the output twice, and filesToWrite() drops
  // such neighbours.
  bool isDirectoryKnown(const std::string& directory) override {
    if (!knownDirectories_.contains(directory)) return false;
    run_.log.debug("Name ", directory, " ignored, already seen.");
    return true;
  }

  /// The rows are the family's alone.
  const QMFileInfo* choose(const std::vector<QMFileInfo>& rows, int) const override {
    // Null stands for no usable entry, and an id of 0 or less counts as none. Of several rows the
    // last is taken.
    return rows.empty() || rows.back().fileID <= 0 ? nullptr : &rows.back();
  }

  void place(const std::string& directory, const QMFileInfo& row) override {
    // A directory that could not be added is neither recorded as known nor listed, so the walk for
    // a later file below it can try again.
    if (run_.contents.add(addFileToJobContents, row.fileID) < 0) {
      return run_.log.error("Failed to add ", directory, ", to job ", run_.settings.jobID);
    }
    knownDirectories_.insert(directory);
    output_.push_back({row.fileID, directory});
  }

  bool canMake() const override { return true; }

  bool make(const std::string& directory) override {
    auto command = image_script::directoryCommand(run_.settings.prefix, directory);
    // The script holds one entry per line, so a name with a line end in it would break into two
    // entries.
    if (!command) {
      run_.log.error("Directory ", directory, " cannot be made, since its name holds a line end.");
      return false;
    }
    knownDirectories_.insert(directory);
    // A directory made this way exists in the script alone: nothing is added to the job's contents
    // for it.
    output_.push_back({0, directory, std::move(*command)});
    return true;
  }

  JobRun& run_;
  std::vector<OutputFile>& output_;
  std::unordered_set<std::string> knownDirectories_;
};

std::vector<OutputFile> filesOfJob(const JobRun& run) {
  std::vector<QMFileInfo> records;
  // The sequence order matters to filesToWrite(), whose stable sort keeps it among equal paths.
  if (std::string error; getFilesForJob(run.repo(), run.settings.jobID, records, error, QM_ORDER_SEQUENCE) < 0) {
    throw ToolFailure("Failed to get files for job ", run.settings.jobID, because(error));
  }
  std::vector<OutputFile> files;
  files.reserve(records.size());
  for (QMFileInfo& record : records) files.push_back({record.fileID, std::move(record.pathname)});
  return files;
}

std::vector<OutputFile> filesToWrite(JobRun& run) {
  std::vector<OutputFile> files = filesOfJob(run);
  run.log.notice("Sorting initial file list");
  // Of two files with one path, the one that was added later is written last, and stays.
  std::ranges::stable_sort(files, {}, &OutputFile::path);

  run.log.notice("Building leading directories");
  std::vector<OutputFile> output;
  JobDirectories directories(run, output);
  for (OutputFile& file : files) {
    // This call may append to `output` through the reference that `directories` holds. The file
    // must be pushed after it, or it would stand before its own directories.
    directories.buildLeadingDirectories(file.path, file.id);
    output.push_back(std::move(file));
  }
  // Ends the burst that the added directories began, so the repository is not kept locked while
  // the script is put together and written.
  run.contents.commit();

  run.log.notice("Removing duplicates");
  const auto sameFile = [](const OutputFile& a, const OutputFile& b) { return a.id == b.id && a.path == b.path; };
  // Only neighbours are compared. If the job lists /usr with id 7 and the walk then places /usr
  // with id 7, one of them goes. Two files with one path but different ids both stay, so the later
  // still overwrites the earlier.
  output.erase(std::unique(output.begin(), output.end(), sameFile), output.end());
  return output;
}

}  // namespace

void printMaterialisationScript(JobRun& run) {
  const FillSettings& settings = run.settings;
  const bool framed = !settings.storegetfile.empty();
  // All or nothing is printed: a shell would run a script that breaks off, and take it for a success.
  std::string script;
  if (framed) {
    script = text::cat("mkdir -p ", settings.prefix, "\ncat << ", image_script::kEndOfList, " | ",
                       image_script::writerCommand(settings.storegetfile, settings.database, settings.prefix), " \n");
  }
  for (const OutputFile& file : filesToWrite(run)) script += file.line() + '\n';
  for (const std::string& line : run.scriptLines) script += line + '\n';
  // The check reads $?, so it must follow the end of the list directly. In a pipeline that is the
  // status of the last command, here the writer and not cat.
  if (framed) script += text::cat(image_script::kEndOfList, '\n', kStatusCheck);

  // A stream can fail without setting errno. Clearing it first keeps an older error from being
  // given as the reason.
  errno = 0;
  if (!(std::cout << script << std::flush)) {
    if (errno == 0) throw ToolFailure("Failed to write the script of job ", settings.jobID, '.');
    throw ToolFailure("Failed to write the script of job ", settings.jobID, because(std::strerror(errno)));
  }
}
