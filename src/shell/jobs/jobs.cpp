// The commands that list jobs, compare their files, and move them between folders.
#include <map>

#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/jobs/job_options.h"
#include "shell/jobs/job_record.h"
#include "shell/recipes/lookups.h"

using namespace JobOptions;

namespace {

/// A folder that cannot be listed is reported and has no jobs; the command will end with 1.
std::vector<JobRecord> getJobsFromFolder(ShellSession& session, int folderId) {
  std::vector<JobRecord> jobs;
  session.attempt([&] {
    const std::string failure = text::cat("Failed to find any jobs in folder ", folderId);
    jobs = recordsOf(session.call(failure, &Vux::getJobsFromFolder, folderId).jobs, toJobRecord);
  });
  return jobs;
}

std::optional<JobRecord> findJob(ShellSession& session, int jobId, const std::vector<FolderRecord>& folders) {
  const auto [code, response] = session.send(&Vux::getJobInfo, jobId);
  if (code == SOAP_OK) return toJobRecord(response.info);
  // A job that is hidden from the caller is refused like a caller without the privilege. The listings tell them apart.
  for (const FolderRecord& folder : folders) {
    for (const JobRecord& job : getJobsFromFolder(session, folder.id)) {
      if (job.jobID == jobId) return job;
    }
  }
  return std::nullopt;
}

void printJobFiles(const ArrayOfFileInfo& files) {
  int index = 0;
  for (const t__FileInfo& file : items(files)) {
    printLine("    [", index++, "] ", file.FileId, ' ', textOf(file.pathname), ' ', textOf(file.distribution), ' ');
  }
}

// ---- print jobs ----

/// The names of the recipes that a listing has asked for, by id.
using RecipeNames = std::map<int, std::string>;

/// Asks the service once for each recipe. One that the caller may not read is reported, but spoils no listing.
std::string recipeNameForJob(ShellSession& session, int recipeId, RecipeNames& known) {
  if (known.contains(recipeId)) return known.at(recipeId);
  const bool firstLookup = known.empty();
  std::string& name = known[recipeId] = "recipe-not-found";
  if (!succeeds([&] { name = getRecipeById(session, recipeId).name; }) && firstLookup) {
    printError("Failure in loading recipes table!");
    return "";
  }
  return name;
}

std::string inQuotes(std::string_view value, std::string_view ifEmpty = "") {
  return text::cat('"', value.empty() ? ifEmpty : value, '"');
}

void printJobTable(ShellSession& session, const std::vector<JobRecord>& jobs) {
  const Columns table{{{"JOBid", 6},
                       {"recipeid", 6},
                       {R"("recipename")", 24},
                       {"machid", 6},
                       {R"("build-finished-at")", 26},
                       {R"("build-deployed-at")", 26}}};
  table.printHeader();
  RecipeNames recipeNames;
  for (const JobRecord& job : jobs) {
    table.printRow(job.jobID, job.recipeID, inQuotes(recipeNameForJob(session, job.recipeID, recipeNames)),
                   job.machineID, inQuotes(job.finished, "not-finished"),
                   inQuotes(job.deploymentFinished, "not-deployed"));
  }
}

int printJobsCommand(ShellSession& session, const JobOptionData& options) {
  const auto folders = getFolderTypes(session);
  const int folderId = listedFolder(folders, options.folderName).id;
  if (options.jobId < 1) {
    if (options.contents) printError("--contents option ignored");
    printJobTable(session, getJobsFromFolder(session, folderId));
    return 0;
  }

  const auto job = findJob(session, options.jobId, folders);
  if (!job) fail("Cannot locate  job  with id ", options.jobId, '.');
  const bool listed = job->folder == folderId;
  printJobTable(session, listed ? std::vector{*job} : std::vector<JobRecord>{});
  if (listed && options.contents) {
    printJobFiles(
        session.call(text::cat("Unable to get file array for job ", job->jobID), &Vux::getFilesForJob, job->jobID));
  }
  return 0;
}

// ---- find missingfiles, move job and delete job ----

int findMissingFilesCommand(ShellSession& session, const JobOptionData& options) {
  const int target = options.jobId > 0 ? options.jobId : -1;
  const int expected = options.expectedJobId;
  const auto missing = session.call(text::cat("Unable to get file comparison for job ", target, " and job ", expected),
                                    &Vux::getFileDiffForJobs, target, expected);
  if (items(missing).empty()) {
    printLine("All files in job ", expected, " are present in job ", target, '.');
  } else {
    printLine("The following files are present in job ", expected, " but not in job ", target, '.');
    printJobFiles(missing);
  }
  return 0;
}

int moveJobToNamedFolder(ShellSession& session, int jobId, const std::string& folder) {
  const auto folders = getFolderTypes(session);
  if (!findJob(session, jobId, folders)) fail("Cannot locate job with id ", jobId, '.');
  const auto folderId = folderIdForName(folders, folder);
  if (!folderId) fail("Cannot find folder '", folder, "'.");
  session.callChecked(text::cat("Failed to move job (id = ", jobId, ") to folder '", folder, '\''),
                      &Vux::moveJobToFolder, jobId, *folderId);
  return 0;
}

int moveJobCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("qmsh move job requres valid job and folder options.");
  return moveJobToNamedFolder(session, options.jobId, options.folderName);
}

int deleteJobCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("qmsh delete job requires a valid job id (--jobid).");
  return moveJobToNamedFolder(session, options.jobId, kDeletedFolder);
}

const Option kJobToMove = kJobId.valueName("job id").required();

const CommandGroup<JobOptionData> kCommands = {
    {.verb = "delete",
     .noun = "job",
     .options = {kJobToMove},
     .help = {.lines = {"Moves the specified job to the deleted folder."}},
     .run = deleteJobCommand},
    {.verb = "find",
     .noun = "missingfiles",
     .options = {number("targetjobid", "m", "target job id", &JobOptionData::jobId)
                     .valueName("argument is job id of the job to scruitinize")
                     .required(),
                 number("expectedjobid", "d", "comparison job id", &JobOptionData::expectedJobId)
                     .valueName("argument is job id for the list of expected files")
                     .required()},
     .help = {.lines = {"Useful for checking that all the necessary files from one",
                        "job (in --expectedjobid) are also present in the candidate",
                        "job (--targetjobid).  Prints out any files that are present",
                        "in 'expectedjobid' but are missing  from 'targetjobid'. "}},
     .run = findMissingFilesCommand},
    {.verb = "move",
     .noun = "job",
     .options = {kJobToMove, kFolder.required()},
     .help = {.lines = {"Moves the specified job to the specified folder."}},
     .run = moveJobCommand},
    {.verb = "print",
     .noun = "jobs",
     .options = {kJobId, Option("contents", "c", "print job contents too", &JobOptionData::contents).repeatable(),
                 kFolder},
     .help = {.lines = {"If no job id given prints all jobs.", "If --contents and a jobid given then the",
                        "file entries in the Job are listed.",
                        "If no folder given only print jobs in 'Active' folder."}},
     .run = printJobsCommand},
};

}  // namespace
