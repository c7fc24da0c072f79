/*
 * Runs pathresolve through runSmallTool, whose result is the exit status.
 */
#include "common/options/small_tool.h"
#include "tools/pathresolve/pathresolve.h"

int main(int argc, char** argv) { return runSmallTool("pathresolve", pathresolve, argc, argv); }
