// The shell script that writes the job's files below the image's root, each after the directories above it.
#pragma once

struct JobRun;

/// Adds the missing directories to the job, and prints the script on standard output. Throws ToolFailure if the job
/// cannot be read or the script cannot be written.
void printMaterialisationScript(JobRun& run);
