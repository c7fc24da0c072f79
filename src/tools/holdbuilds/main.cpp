#include "common/options/tool.h"
#include "tools/holdbuilds/hold_builds.h"

int main(int argc, char** argv) { return tool::run(argc, argv, holdBuilds); }
