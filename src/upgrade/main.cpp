/*
 * Starts the upgrade, or prints the usage if given arguments.
 */
#include "upgrade/driver.h"

int main(int argc, char** argv) { return argc > 1 ? refuseArguments(argv[0]) : runUpgrade(argv[0]); }
