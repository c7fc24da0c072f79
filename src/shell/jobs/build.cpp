// The command that makes jobs: one for a machine, or one for each machine of a build group.
#include "shell/frame/command.h"
#include "shell/frame/records.h"
#include "shell/jobs/job_options.h"
#include "shell/machines/lookups.h"
#include "shell/recipes/lookups.h"

using namespace JobOptions;

namespace {

void buildForGroup(ShellSession& session, const JobOptionData& options) {
  const auto response =
      session.call(text::cat("Unable to build job using recipeid ", options.recipeId), &Vux::newJobsForBuildGroup,
                   options.recipeId, options.buildGroupId, options.buildFlag);
  std::string ids;
  for (const t__JobInfo& job : items(response.jobs)) ids += text::cat(job.jobID, ' ');
  printLine(ids);
}

void requireMachine(ShellSession& session, int id) {
  const auto machine = orFail([&] { return getMachineById(session, id); },
                              "Cannot build job as the existing machines set is not accessible: error 1");
  if (machine.id != id) {
    fail("Cannot build job as machine id ", id, " does not exist or is not accessible in machines list ");
  }
}

void requireRecipe(ShellSession& session, int id, const std::vector<FolderRecord>& folders) {
  const auto recipes = orFail([&] { return findRecipes(session, id, "", folders); },
                              "Cannot build job as recipes set is not accessible: error 1");
  if (recipes.empty()) fail("There are no accessible recipes, so cannot build job.");
  if (!findByIdOrName(recipes, id, "")) {
    fail("Cannot build job as recipe id ", id, " does not exist or is not accessible in recipes ");
  }
}

void buildForMachine(ShellSession& session, const JobOptionData& options, const std::vector<FolderRecord>& folders) {
  requireMachine(session, options.machineId);
  requireRecipe(session, options.recipeId, folders);
  const std::string failure =
      text::cat("Unable to build job using recipeid ", options.recipeId, " for machineid ", options.machineId);
  printLine(session.call(failure, &Vux::newJob, options.recipeId, options.machineId, options.buildFlag).id);
}

int buildJobCommand(ShellSession& session, const JobOptionData& options) {
  const auto folders = getFolderTypes(session);
  const bool forGroup = options.buildGroupId > 0;
  if (forGroup == (options.machineId > 0)) fail("Only One of machineid or buildgroupid needs to be provided.");
  if (forGroup) {
    buildForGroup(session, options);
  } else {
    buildForMachine(session, options, folders);
  }
  return 0;
}

void setPrepOnly(JobOptionData& options, const OptionArgument&) { options.buildFlag = 0; }

const CommandGroup<JobOptionData> kCommands = {
    {.verb = "build",
     .noun = "job",
     .options =
         {number("recipeid", "r", "recipe id", &JobOptionData::recipeId)
              .valueName("argument is id number of recipe the job is to be built for")
              .required()
              .repeatable(),
          number("machineid", "m", "machine id", &JobOptionData::machineId)
              .valueName("argument is id number of the  machine the job is to be builtfor")
              .repeatable(),
          number("buildgroupid", "b", "build group id", &JobOptionData::buildGroupId)
              .valueName("argument is id number of the build group in which jobs are built for all machines")
              .repeatable(),
          Option<JobOptionData>("preponly", "p", "only prepare the job, do not build it", setPrepOnly).withoutValue()},
     .help = {.lines = {"A recipeid and only one of machineid or buildgroupid are required to build jobs."}},
     .run = buildJobCommand},
};

}  // namespace
