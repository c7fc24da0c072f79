// The applications that the stack has queued: their packages, and the --discover file that lists them.
#pragma once

struct JobRun;

void processApplicationQueue(JobRun& run);
