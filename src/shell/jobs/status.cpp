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

/// What the job's last build has recorded. A job may be built again, and a finish, size or error recorded before the
/// last start belongs to an earlier build.
struct LastBuild {
  const ActionRecord* start = nullptr;
  const ActionRecord* size = nullptr;
  const ActionRecord* finish = nullptr;
  /// Only when it is the last thing recorded.
  const ActionRecord* error = nullptr;
};

/// The service sends the actions in the order of their ids, which is the order in which they were recorded.
LastBuild lastBuild(const std::vector<ActionRecord>& actions) {
  LastBuild build;
  for (const ActionRecord& action : actions) {
    if (action.desc == "start") {
      build = {.start = &action};
    } else if (action.desc == "size") {
      build.size = &action;
    } else if (action.desc == "finish") {
      build.finish = &action;
    }
  }
  if (!actions.empty() && actions.back().desc == "error") build.error = &actions.back();
  return build;
}

void printJobCompletionLine(const ActionRecord* start, const ActionRecord* size, const ActionRecord& finish) {
  std::string line = text::cat("Job ", finish.object, start ? " finished " : " finished but not started! ",
                               ctimeText(finish.date), ' ');
  if (long long bytes = 0; size && safe_strtoll(size->newval.c_str(), nullptr, 0, &bytes) == 0) {
    line += text::cat(" size: ", bytes);
  }
  // A clock set back during the build must not make it look as if it ended before it began.
  if (start) line += text::cat(" build-seconds: ", std::max<std::int64_t>(finish.date - start->date, 0));
  printLine(line);
}

int printJobStatusCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("A jobid is required with print jobstatus ");
  const auto actions = readBuildActions(session, options.jobId);
  if (actions.empty()) printLine("Job ", options.jobId, " does not exist yet");

  const LastBuild build = lastBuild(actions);
  if (build.finish) {
    printJobCompletionLine(build.start, build.size, *build.finish);
  } else if (const ActionRecord* start = build.start) {
    printLine("Job ", start->object, " start at ", ctimeText(start->date), " by ", start->user);
  } else {
    printLine("Job ", options.jobId, " build not started.");
  }
  // The line above would leave a failed build looking like one that still runs.
  if (const ActionRecord* error = build.error) {
    printError("Job ", error->object, " error at ", text::trim(ctimeText(error->date)), ": ", error->newval);
  }
  return 0;
}

int testJobStatusCommand(ShellSession& session, const JobOptionData& options) {
  if (options.jobId < 1) fail("--jobid required on test jobstatus command ");
  // Only a finish ends the wait: an error does not.
  const auto finished = [&] {
    session.releaseResponses();
    return lastBuild(readBuildActions(session, options.jobId)).finish != nullptr;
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
