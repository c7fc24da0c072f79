#include "common/options/tool.h"
#include "drivers/drivermatch/drivermatch.h"

int main(int argc, char** argv) { return tool::run(argc, argv, drivermatch); }
