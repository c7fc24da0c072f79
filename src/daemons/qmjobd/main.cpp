/*
 * Hands the command line to runJobDaemon, whose return value becomes the exit status.
 */
#include "daemons/qmjobd/qmjobd.h"

int main(int argc, char** argv) { return runJobDaemon(argc, argv); }
