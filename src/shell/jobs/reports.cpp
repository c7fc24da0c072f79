// The reports on jobs: how many there are, which files one asked for, and the detail report that the service writes.
#include "shell/frame/command.h"
#include "shell/frame/polling.h"
#include "shell/frame/records.h"
#include "shell/logs/actions.h"
#include "shell/recipes/lookups.h"

namespace QmshReports {
namespace {

struct ReportsOptionData {
  int jobId = -1;
  bool wait = false;
  /// No limit unless positive.
  int waitSeconds = 0;
};

std::string reportFailure(int jobId) {
  return text::cat("Unable to generate report for server build (id = ", jobId, ").");
}

void printSummary(std::string_view subject, const t__ArrayOfUsageSummary& rows) {
  const Columns table{{{"id", 6}, {"name", 32}, {"# builds", 10}, {"folder", 12}}};
  printLine("Summary by ", subject, ':');
  table.printHeader();
  for (const t__UsageSummary& row : items(rows)) {
    table.printRow(row.id, textOf(row.name), row.numBuilds, textOf(row.folderName));
  }
}

int printJobSummaryCommand(ShellSession& session, const ReportsOptionData&) {
  const auto usage =
      session.callChecked("Unable to generate Server Build summary report.", &Vux::getJobUsageSummary).usage;
  printSummary("Recipe", usage.recipes);
  printSummary("Machine", usage.machines);
  printSummary("User", usage.users);
  return 0;
}

RecipeRecord getRecipeOfJob(ShellSession& session, int jobId) {
  const int recipeId = session.callChecked(reportFailure(jobId), &Vux::getJobInfo, jobId).info.recipeID;
  return orFail([&] { return getRecipeById(session, recipeId); },
                text::cat("Recipe for Server Build ", jobId, " not found (no match for id ", recipeId, ")."));
}

int printJobRequestsCommand(ShellSession& session, const ReportsOptionData& options) {
  constexpr int kMillisecondsPerSecond = 1000;
  const int jobId = options.jobId;
  const auto requests = items(session.callChecked(reportFailure(jobId), &Vux::getFileRequestsForJob, jobId).requests);
  if (requests.empty()) {
    printLine("No file requests made for Server Build ", jobId, '.');
    return 0;
  }
  const RecipeRecord recipe = getRecipeOfJob(session, jobId);

  const Columns table{{{"time", 26}, {"type", 8}, {"fileid", 6}, {"pathname"}}};
  table.printHeader();
  for (const t__JobRequest& request : requests) {
    table.printRow(ctimeText(request.requestTime / kMillisecondsPerSecond), textOf(request.requestType),
                   request.fileInfo.FileId, textOf(request.fileInfo.pathname));
  }
  printLine("\nUse the command: ");
  printLine("qmsh add stacktorecipe --recipeid=", recipe.id, " --stack=addFileID:<fileid>");
  printLine("to add a file to the recipe (\"", recipe.name, "\") permanently.");
  return 0;
}

/// The service tells of a detail report only through the job's actions.
std::vector<ActionRecord> getReportActions(ShellSession& session, int jobId, const std::string& step) {
  session.releaseResponses();
  return orFail([&] { return getFilteredObjectActions(session, jobId, "report.jobdetail", step); },
                text::cat("Failed to load actions for Server Build (id = ", jobId, ")."));
}

int requestJobDetailCommand(ShellSession& session, const ReportsOptionData& options) {
  const int jobId = options.jobId;
  session.callChecked(reportFailure(jobId), &Vux::generateJobDetailReport, jobId);
  if (!options.wait) return 0;

  const auto limit = options.waitSeconds > 0 ? std::optional(options.waitSeconds) : std::nullopt;
  if (!pollUntil([&] { return !getReportActions(session, jobId, "finish").empty(); }, limit)) {
    fail("Server Build detail report did not finish after ", options.waitSeconds, " seconds.");
  }
  if (const auto paths = getReportActions(session, jobId, "path"); !paths.empty()) {
    printLine("Detail report for Server Build (id = ", jobId, ") is located at: \n\n", paths.front().newval);
  }
  return 0;
}

void setWait(ReportsOptionData& options, const OptionArgument& argument) {
  if (!argument.text.empty()) options.waitSeconds = Number{}(argument);
  options.wait = true;
}

const Option kJobId("jobid", "j", "server build ID number", &ReportsOptionData::jobId, positiveId("server build ID"));
const Option<ReportsOptionData> kWait("wait", "w", "maximum number of seconds to wait for report completion", setWait);

const CommandGroup<ReportsOptionData> kCommands = {
    {.verb = "print",
     .noun = "jobrequests",
     .options = {kJobId.required()},
     .help = {.lines = {"Prints a list of file request details for an ARE-enabled Server Build."}},
     .run = printJobRequestsCommand},
    {.verb = "print",
     .noun = "jobsummary",
     .options = {},
     .help = {.lines = {"Prints a summary by Recipe, by Machine and by User of all Server Builds."}},
     .run = printJobSummaryCommand},
    {.verb = "request",
     .noun = "jobdetail",
     .options = {kJobId.required(), kWait.valueOptional()},
     .help = {.lines = {"Request a report of the files included in a server build.",
                        "The --wait option waits for the report to complete and outputs the pathname,",
                        "  otherwise, the report will be generated in the background, and no pathname",
                        "  will be displayed.  (See 'qmsh print actions' for retrieving the pathname.)",
                        "Report is a list of comma separated values annotated with blueprinting information."}},
     .run = requestJobDetailCommand},
};

}  // namespace
}  // namespace QmshReports
