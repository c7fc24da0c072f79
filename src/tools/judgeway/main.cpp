/*
 * Hands the command line unchanged to judgeWay and returns its status.
 */
#include "tools/judgeway/judge_way.h"

int main(int argc, char** argv) { return judgeWay(argc, argv); }
