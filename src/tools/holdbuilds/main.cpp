/*
 * Passes the command line and holdBuilds to tool::run, whose result becomes the exit status.
 */
#include "common/options/tool.h"
#include "tools/holdbuilds/entry.h"

int main(int argc, char** argv) { return tool::run(argc, argv, holdBuilds); }
