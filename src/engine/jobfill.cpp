/*
 * Fills the job in a fixed order and prints the script last. The applications come after the stack
 * instructions, since those fill the queue, and the commit ends the write burst before any output.
 */
#include "engine/jobfill.h"

#include "engine/applications.h"
#include "engine/blueprint.h"
#include "engine/common_files.h"
#include "engine/job_run.h"
#include "engine/script.h"
#include "engine/stack.h"

int JobFill::work() {
  JobRun run(settings_, Log(logger()), commandName());
  if (!run.contents.catchUp()) return EXIT_CONFIG;

  if (const int result = runEnvironmentSeeds(run); result < 0) {
    run.log.error("Error processing seed files for job ", settings_.jobID, ", rc = ", result);
  }
  applyStackInstructions(run);
  processApplicationQueue(run);
  if (!run.isWindowsFamily()) addCommonFiles(run);
  run.contents.commit();

  if (settings_.output) printMaterialisationScript(run);
  return EXIT_OK;
}
