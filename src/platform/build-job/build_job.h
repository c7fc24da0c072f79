// build-job: the process that qmjobd starts for each job. Nobody reads its status, so it tells how the build went
// through the job's actions.
#pragma once

int buildJob(int argc, char** argv);
