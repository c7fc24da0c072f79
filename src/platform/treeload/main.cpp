/*
 * Hands treeload and its name to runSmallTool, whose result is the exit status.
 */
#include "common/options/small_tool.h"
#include "platform/treeload/treeload.h"

int main(int argc, char** argv) { return runSmallTool("treeload", treeload, argc, argv); }
