// How far a job's build has come, as its actions tell. A job that waits in the queue has none yet, and so looks like
// one that does not exist.
#include <algorithm>

#include "libqmcgen/safe_string.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/polling.h"
#include "shell/jobs/job_options.h"
#include "shell/logs/actions.h"

using namespace JobOptions;

namespace {

std::vector<ActionRecord> readBuildActions(ShellSession& session, int jobId) {
  return orFail([&] { return getJobActions(session, jobId); }, "Cannot read jobstatus");
}

/// A build may have been repeated, so the last one counts. Null if there is none.
const ActionRecord* lastAction(const std::vector<ActionRecord>& actions, std::string_view desc) {
  const auto found = std::ranges::find(actions.rbegin(), actions.rend(), desc, &ActionRecord::desc);
  return found == actions.rend() ? nullptr : &*found;
}

void printJobCompletionLine(const ActionRecord* start, const ActionRecord* size, const ActionRecord& finish) {
  std::string line = text::cat("Job ", finish.object, start ? " finished " : " finished but not started! ",
                               ctimeText(finish.date), ' ');
  if (long long bytes = 0; size && safe_strtoll(size->newval.c_str(), nullptr, 0, &bytes) == 0) {
    line += text::cat(" size: ", bytes);
  }
  if (start) line += text::cat(" build-seconds: ", finish.date - start->date);
  printLine(line);
}

int printJobStatusCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("A jobid is required with print jobstatus ");
  const auto actions = readBuildActions(session, options.jobId);
  if (actions.empty()) printLine("Job ", options.jobId, " does not exist yet");

  const ActionRecord* start = lastAction(actions, "start");
  if (const ActionRecord* finish = lastAction(actions, "finish")) {
    printJobCompletionLine(start, lastAction(actions, "size"), *finish);
  } else if (start) {
    printLine("Job ", start->object, " start at ", ctimeText(start->date), " by ", start->user);
  } else {
    printLine("Job ", options.jobId, " build not started.");
  }
  // The line above would leave a failed build looking like one that still runs.
  if (!actions.empty() && actions.back().desc == "error") {
    const ActionRecord& error = actions.back();
    printError("Job ", error.object, " error at ", text::trim(ctimeText(error.date)), ": ", error.newval);
  }
  return 0;
}

int testJobStatusCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("--jobid required on test jobstatus command ");
  // Only a finish ends the wait: an error does not.
  const auto finished = [&] {
    session.releaseResponses();
    return lastAction(readBuildActions(session, options.jobId), "finish") != nullptr;
  };
  if (options.timeLimit >= 0) return pollUntil(finished, options.timeLimit) ? 0 : 1;
  return (options.wait ? pollUntil(finished, std::nullopt) : finished()) ? 0 : 1;
}

const CommandGroup<JobOptionData> kCommands = {
    {.verb = "print",
     .noun = "jobstatus",
     .options = {kJobId.required().repeatable(),
                 Option("dense", "d", "print each key on one (long) line", &JobOptionData::dense).repeatable()},
     .help = {.lines = {"Prints information about job creation", "such as whether creation has started or finished."}},
     .run = printJobStatusCommand},
    {.verb = "test",
     .noun = "jobstatus",
     .options = {kJobId.required(),
                 Option("wait", "w", "wait for job completion (default is to return immediately)",
                        &JobOptionData::wait),
                 number("timelimit", "t", "timelimit in seconds, implies --wait", &JobOptionData::timeLimit)
                     .valueName("The maximum number of seconds to wait before returning, implies --wait")},
     .help = {.lines = {"Useful for shell scripting. Returns 0 exit code if the job has ",
                        "finished, otherwise returns exit code non-zero. ", "Does not print anything. "}},
     .run = testJobStatusCommand},
};

}  // namespace
