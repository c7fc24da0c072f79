// What a job has made: the files of its virtual machine, which are read on this host, and their uploads.
#include <filesystem>
#include <set>

#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/jobs/job_options.h"
#include "shell/jobs/job_record.h"

using namespace JobOptions;

namespace {

JobRecord getJobInfo(ShellSession& session, int jobId) {
  const auto [code, response] = session.send(&Vux::getJobInfo, jobId);
  if (code == SOAP_OK && response.status == 0) return toJobRecord(response.info);
  const bool missing = code == SOAP_OK || session.faultDetail().starts_with("No available server build");
  if (!missing) session.failCall(code, text::cat("Unable to get data for job ", jobId));
  printLine("Job ", jobId, " does not exist yet. ");
  printLine("Job ", jobId, " build not started. ");
  throw CommandFailure{};
}

/// A directory that cannot be opened has none.
std::set<std::string> listJobOutputFiles(const std::string& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  if (error) return {};
  std::set<std::string> names;
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    names.insert(entry->path().filename());
  }
  if (!error) return names;
  printLine("Warning: Problem lstating ", directory, " errno=", error.message());
  return {};
}

void printUploads(ShellSession& session, int jobId) {
  const std::string failure = text::cat("Unable to get upload progress for  job ", jobId, ").");
  const auto uploads = items(session.call(failure, &Vux::getUploadStatusForJobID, jobId).joboutput);
  if (uploads.empty()) return;

  // The empty last column ends each line with a blank.
  const Columns table{{{"JobId", 6},
                       {"Host Name", 24},
                       {"User Name", 24},
                       {"Data Center", 24},
                       {"Data Store", 24},
                       {"Upload Status", 24},
                       {"Upload Start Time", 26},
                       {"Upload End Time", 26},
                       {""}}};
  printLine();
  table.printHeader();
  for (const t__JobOutput& upload : uploads) {
    table.printRow(jobId, textOf(upload.esxServerName), textOf(upload.esxUserName), textOf(upload.esxDataCenter),
                   textOf(upload.esxDataStore), textOf(upload.status), ctimeText(upload.started),
                   upload.finished > 0 ? ctimeText(upload.finished) : " Upload Not Yet complete", "");
  }
}

int printJobOutputsCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("Please specify the Job Id.");
  const std::string directory = getJobInfo(session, options.jobId).vmfilename;
  if (directory.empty()) {
    std::cout << padded(options.jobId, 6) << ' ';
    return 0;
  }
  const auto names = listJobOutputFiles(directory);
  printLine("Followings files are created for Server Build: ", options.jobId);
  for (const std::string& name : names) printLine(text::split(name, '.').back(), "file=", directory, '/', name);
  if (options.progress) printUploads(session, options.jobId);
  return 0;
}

const CommandGroup<JobOptionData> kCommands = {
    {.verb = "print",
     .noun = "joboutputs",
     .options = {kJobId.shortName("j").required(),
                 Option("progress", "p", "print job progress ", &JobOptionData::progress).repeatable()},
     .help = {.lines = {"If --progress then upload progress will be displayed for that job id"}},
     .run = printJobOutputsCommand},
};

}  // namespace
