/*
 * Runs hostimportinit through runSmallTool, whose result is the exit status.
 */
#include "common/options/small_tool.h"
#include "tools/hostimportinit/hostimportinit.h"

int main(int argc, char** argv) { return runSmallTool("familyfilenames", hostimportinit, argc, argv); }
