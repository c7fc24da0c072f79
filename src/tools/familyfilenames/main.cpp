/*
 * Runs familyfilenames() through runSmallTool(), under the name of the tool.
 */
#include "common/options/small_tool.h"
#include "tools/familyfilenames/familyfilenames.h"

int main(int argc, char** argv) { return runSmallTool("familyfilenames", familyfilenames, argc, argv); }
