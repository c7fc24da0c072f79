/*
 * Runs processShortCuts through runSmallTool under the name "familyfilenames", and exits with its
 * result.
 */
#include "common/options/small_tool.h"
#include "import/ocparent/ocparent.h"

int main(int argc, char** argv) { return runSmallTool("familyfilenames", processShortCuts, argc, argv); }
