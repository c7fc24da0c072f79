// What every image but a Windows one gets, whatever its recipe says: the device nodes and the means to make more.
#pragma once

struct JobRun;

void addCommonFiles(JobRun& run);
