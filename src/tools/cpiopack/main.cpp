/*
 * Runs cpiopack() through runSmallTool(), under the name of the tool.
 */
#include "common/options/small_tool.h"
#include "tools/cpiopack/cpiopack.h"

int main(int argc, char** argv) { return runSmallTool("cpiopack", cpiopack, argc, argv); }
