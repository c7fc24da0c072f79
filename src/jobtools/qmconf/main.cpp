#include "common/options/tool.h"
#include "jobtools/qmconf/qmconf.h"

int main(int argc, char** argv) { return tool::run(argc, argv, qmconf); }
