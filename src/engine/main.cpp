/*
 * Runs JobFill on the command line and returns executeTool's result.
 */
#include "engine/jobfill.h"

int main(int argc, char** argv) { return executeTool<JobFill>(argc, argv); }
