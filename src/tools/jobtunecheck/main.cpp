/*
 * Runs jobtunecheck through runSmallTool, whose result is the exit status.
 */
#include "common/options/small_tool.h"
#include "tools/jobtunecheck/jobtunecheck.h"

int main(int argc, char** argv) { return runSmallTool("jobtunecheck", jobtunecheck, argc, argv); }
