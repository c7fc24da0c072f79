/*
 * Hands the command line to runInventoryDaemon() and returns its exit status.
 */
#include "daemons/qmhinvd/qmhinvd.h"

int main(int argc, char** argv) { return runInventoryDaemon(argc, argv); }
